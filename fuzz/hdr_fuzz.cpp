// The Radiance route: stb_image's float reader and tone mapping on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "load/dispatcher.h"
#include "fuzz_budget.h"

static int fuzzOne(const uint8_t* data, size_t size) {
    lumora::LoadedImage image;
    lumora::decodeWithStb(lumora::ByteView(data, size), image, lumora::StbMode::HighDynamicRange);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lumora::fuzzWithinBudget(fuzzOne, data, size);
}
