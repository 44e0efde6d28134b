// AVIF through libheif and dav1d, and the primary picture's thumbnail item.
#include <cstddef>
#include <cstdint>

#include "decoders/avif_decoder.h"
#include "decoders/heif_thumbnail.h"
#include "fuzz_budget.h"

namespace {

// Both decoders see the same bytes whatever the first one returns, and a thumbnail reported as
// decoded must have a positive width and exactly four bytes per pixel.
int fuzzOne(const uint8_t* data, size_t size) {
    lumora::LoadedImage image;
    lumora::decodeAvif(lumora::ByteView(data, size), image);
    lumora::HeifThumbnail thumbnail;
    if (lumora::decodeHeifThumbnail(lumora::ByteView(data, size), true, {}, thumbnail) &&
        (thumbnail.frame.width < 1 || thumbnail.frame.pixels.size() != size_t(thumbnail.frame.width) * thumbnail.frame.height * 4)) {
        // The budget wrapper catches only std::bad_alloc, so this still ends the process.
        __builtin_trap();
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lumora::fuzzWithinBudget(fuzzOne, data, size);
}
