// Without a platform imaging service: no platform decoder, no metafiles, no embedded metadata,
// and the embedded-image decode and frame size backed by stb_image.
#include "load/platform.h"

namespace lumora {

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
