// ICC profile description, sRGB test and the colour engine (Little CMS opening the profile) on the
// same input.
#include <cstddef>
#include <cstdint>

#include "colour/colour_engine.h"
#include "colour/icc_profile.h"
#include "fuzz_budget.h"

static int fuzzOne(const uint8_t* data, size_t size) {
    using namespace lumora;
    const ByteView bytes(data, size);
    const std::wstring text = iccProfileDescription(bytes);
    // A description never holds more characters than the profile has bytes.
    if (text.size() > size) __builtin_trap();
    isSrgbProfile(bytes);
    ColourConverter converter;
    Frame frame{2, 1, 100, {10, 20, 30, 255, 40, 50, 60, 100}};
    converter.convertFrame(bytes, frame);
    if (frame.pixels[3] != 255 || frame.pixels[7] != 100) __builtin_trap();  // alpha kept
    uint8_t cmyk[4] = {0, 64, 128, 255}, bgra[4] = {};
    if (converter.convertCmyk(bytes, cmyk, 1, false, bgra) && bgra[3] != 255) __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lumora::fuzzWithinBudget(fuzzOne, data, size);
}
