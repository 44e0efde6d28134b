// The Radiance route: stb_image's float reader and tone mapping on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "load/dispatcher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lumora::LoadedImage image;
    lumora::decodeWithStb(lumora::ByteView(data, size), image, lumora::StbMode::HighDynamicRange);
    return 0;
}
