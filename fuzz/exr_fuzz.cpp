// The OpenEXR reader and tone mapping on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "decoders/exr.h"
#include "fuzz_budget.h"

static int fuzzOne(const uint8_t* data, size_t size) {
    lumora::LoadedImage image;
    lumora::decodeExr(lumora::ByteView(data, size), image);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lumora::fuzzWithinBudget(fuzzOne, data, size);
}
