// The stb_image stand-ins for the embedded-image services, used where there is no platform decoder.
#include "decoders/stb.h"
#include "load/platform.h"

namespace lumora {

bool decodeEmbeddedWithStb(const uint8_t* data, size_t size, Frame& frame) {
    return decodeStbGeneral(data, size, frame);
}

bool embeddedFrameSizeWithStb(const uint8_t* data, size_t size, uint32_t& width, uint32_t& height) {
    int w = 0, h = 0;
    if (!readStbSize(data, size, w, h) || w <= 0 || h <= 0) return false;
    width = static_cast<uint32_t>(w);
    height = static_cast<uint32_t>(h);
    return true;
}

}  // namespace lumora
