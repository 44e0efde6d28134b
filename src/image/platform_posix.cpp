// Without a platform imaging service: no platform decoder, no metafiles, no embedded metadata,
// and the embedded-image decode and frame size backed by stb_image.
#include "image/platform.h"
#include "image/stb.h"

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

const ImagingPlatform& defaultImagingPlatform() {
    static const ImagingPlatform platform = [] {
        ImagingPlatform p;
        p.decodeEmbeddedImage = decodeEmbeddedWithStb;
        p.embeddedFrameSize = embeddedFrameSizeWithStb;
        return p;
    }();
    return platform;
}

}  // namespace lumora
