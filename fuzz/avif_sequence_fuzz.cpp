// AVIF sequences: the ISO-BMFF track reader and dav1d on its samples, with the alpha track.
// Pictures over 4 megapixels are refused by the decoder's size limit: they are valid, and their
// decode time (not a fault) would stall the fuzzer.
#include <cstddef>
#include <cstdint>

#include "decoders/avif_sequence.h"
#include "fuzz_budget.h"

namespace {

int fuzzOne(const uint8_t* data, size_t size) {
    const lumora::ByteView bytes(data, size);
    lumora::avifHasSequence(bytes);
    lumora::LoadedImage image;
    lumora::decodeAvifSequence(bytes, image, uint64_t{1} << 22);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lumora::fuzzWithinBudget(fuzzOne, data, size);
}
