// ICC profile description and sRGB test on the same input.
#include <cstddef>
#include <cstdint>

#include "decoders/icc_profile.h"
#include "fuzz_budget.h"

static int fuzzOne(const uint8_t* data, size_t size) {
    using namespace lumora;
    const ByteView bytes(data, size);
    const std::wstring text = iccProfileDescription(bytes);
    // A description never holds more characters than the profile has bytes.
    if (text.size() > size) __builtin_trap();
    isSrgbProfile(bytes);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lumora::fuzzWithinBudget(fuzzOne, data, size);
}
