// Camera RAW previews on bytes: the marker scan with stb_image's header reading as the frame-size
// probe, the TIFF orientation, and the choice of a candidate with a stand-in decode.
#include <cstddef>
#include <cstdint>

#include "load/platform.h"
#include "decoders/tiff_orientation.h"
#include "load/raw_preview.h"
#include "fuzz_budget.h"

static int fuzzOne(const uint8_t* data, size_t size) {
    using namespace lumora;
    const ByteView bytes(data, size);
    rawTiffOrientation(bytes);
    ImagingPlatform platform;
    platform.embeddedFrameSize = embeddedFrameSizeWithStb;
    platform.decodeEmbeddedImage = [](const uint8_t*, size_t, Frame& frame) { return allocateFrame(frame, 1, 1); };
    platform.readEmbeddedMetadata = [](const uint8_t*, size_t, LoadedImage& image) { image.orientation = 2; };
    LoadedImage image;
    decodeRawPreviewBytes(bytes, image, platform);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lumora::fuzzWithinBudget(fuzzOne, data, size);
}
