// JPEG XL stills and animations through libjxl, and the size read from the basic information alone. Pictures over 4 megapixels are refused before they
// decode: they are valid, and their decode time (not a fault) would stall the fuzzer.
#include <cstddef>
#include <cstdint>

#include "decoders/jxl.h"
#include "fuzz_budget.h"

namespace {

int fuzzOne(const uint8_t* data, size_t size) {
    uint32_t width = 0, height = 0;
    if (lumora::readJxlSize(lumora::ByteView(data, size), width, height) && (width == 0 || height == 0)) __builtin_trap();
    lumora::LoadedImage image;
    lumora::decodeJxl(lumora::ByteView(data, size), image, uint64_t{1} << 22);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lumora::fuzzWithinBudget(fuzzOne, data, size);
}
