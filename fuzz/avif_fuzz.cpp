// AVIF through libheif and dav1d.
#include <cstddef>
#include <cstdint>

#include "decoders/avif_decoder.h"
#include "fuzz_budget.h"

namespace {

int fuzzOne(const uint8_t* data, size_t size) {
    lumora::LoadedImage image;
    lumora::decodeAvif(lumora::ByteView(data, size), image);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lumora::fuzzWithinBudget(fuzzOne, data, size);
}
