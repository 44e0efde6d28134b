// The SVG renderer on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "decoders/svg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lumora::LoadedImage image;
    lumora::renderSvg(lumora::ByteView(data, size), image);
    return 0;
}
