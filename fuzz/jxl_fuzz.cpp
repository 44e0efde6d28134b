// JPEG XL stills and animations through libjxl, with the early stages a viewer asks for (a
// still's DC pass, an animation's first frame), and the size read from the basic information
// alone. Pictures over 4 megapixels are refused before they decode: they are valid, and their
// decode time (not a fault) would stall the fuzzer.
#include <cstddef>
#include <cstdint>

#include "decoders/jxl.h"
#include "fuzz_budget.h"

namespace {

int fuzzOne(const uint8_t* data, size_t size) {
    uint32_t width = 0, height = 0;
    if (lumora::readJxlSize(lumora::ByteView(data, size), width, height) && (width == 0 || height == 0)) __builtin_trap();
    lumora::JxlEarlyStages early;
    early.dc = [](lumora::Frame&& dc, const lumora::LoadedImage&, int32_t fullWidth, int32_t fullHeight) {
        if (dc.width != (fullWidth + 7) / 8 || dc.height != (fullHeight + 7) / 8 ||
            dc.pixels.size() != size_t(dc.width) * dc.height * 4) {
            __builtin_trap();
        }
    };
    early.firstFrame = [](const lumora::LoadedImage& sofar) {
        if (sofar.frames.empty()) __builtin_trap();
    };
    lumora::LoadedImage image;
    lumora::decodeJxl(lumora::ByteView(data, size), image, uint64_t{1} << 22, &early);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lumora::fuzzWithinBudget(fuzzOne, data, size);
}
