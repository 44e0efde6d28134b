// The SVG renderer on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "decoders/svg.h"
#include "fuzz_budget.h"

// Nothing that renderSvg returns or fills in is checked here: input it refuses and input it draws
// both end in 0.
static int fuzzOne(const uint8_t* data, size_t size) {
    lumora::LoadedImage image;
    lumora::renderSvg(lumora::ByteView(data, size), image);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lumora::fuzzWithinBudget(fuzzOne, data, size);
}
