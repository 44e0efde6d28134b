// HEIC/HEIF through libheif and libde265. Pictures over 4 megapixels are refused before they
// decode: they are valid, and their decode time (not a fault) would stall the fuzzer.
#include <cstddef>
#include <cstdint>

#include "decoders/heic.h"
#include "fuzz_budget.h"

namespace {

int fuzzOne(const uint8_t* data, size_t size) {
    lumora::LoadedImage image;
    lumora::decodeHeic(lumora::ByteView(data, size), image, uint64_t{1} << 22);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lumora::fuzzWithinBudget(fuzzOne, data, size);
}
