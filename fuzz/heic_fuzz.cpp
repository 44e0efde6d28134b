// HEIC/HEIF through libheif and libde265, and the primary picture's thumbnail item. Pictures over
// 4 megapixels are refused before they decode: they are valid, and their decode time (not a
// fault) would stall the fuzzer.
#include <cstddef>
#include <cstdint>

#include "decoders/heic.h"
#include "decoders/heif_thumbnail.h"
#include "fuzz_budget.h"

namespace {

int fuzzOne(const uint8_t* data, size_t size) {
    lumora::LoadedImage image;
    lumora::decodeHeic(lumora::ByteView(data, size), image, uint64_t{1} << 22);
    // Any thumbnail the file lists, whatever its shape, once its size is known to be small.
    lumora::HeifThumbnail thumbnail;
    const auto small = [](int32_t w, int32_t h, int32_t, int32_t) { return int64_t{w} * h <= (int64_t{1} << 22); };
    if (lumora::decodeHeifThumbnail(lumora::ByteView(data, size), false, small, thumbnail) &&
        (thumbnail.frame.width < 1 || thumbnail.frame.pixels.size() != size_t(thumbnail.frame.width) * thumbnail.frame.height * 4)) {
        __builtin_trap();
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lumora::fuzzWithinBudget(fuzzOne, data, size);
}
