// Without a platform imaging service: no platform decoder, no metafiles, and the embedded-image
// decode backed by stb_image.
#include "image/platform.h"
#include "image/stb.h"

namespace lumora {

bool decodeEmbeddedWithStb(const uint8_t* data, size_t size, Frame& frame) {
    return decodeStbGeneral(data, size, frame);
}

const ImagingPlatform& defaultImagingPlatform() {
    static const ImagingPlatform platform = [] {
        ImagingPlatform p;
        p.decodeEmbeddedImage = decodeEmbeddedWithStb;
        return p;
    }();
    return platform;
}

}  // namespace lumora
