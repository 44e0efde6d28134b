// The Radiance route: stb_image's float reader and tone mapping on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "decoders/stb.h"
#include "fuzz_budget.h"
#include "load/dispatcher.h"

static int fuzzOne(const uint8_t* data, size_t size) {
    // The route reads any format the library knows; of those that claim a huge picture in a few
    // bytes (a TGA read pixel by pixel for minutes), only the header is read here.
    int width = 0, height = 0;
    if (lumora::readStbSize(data, size, width, height) && static_cast<int64_t>(width) * height > (int64_t{1} << 22)) {
        return 0;
    }
    lumora::LoadedImage image;
    lumora::decodeWithStb(lumora::ByteView(data, size), image, lumora::StbMode::HighDynamicRange);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lumora::fuzzWithinBudget(fuzzOne, data, size);
}
