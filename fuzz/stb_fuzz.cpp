// The last-resort route: stb_image's general reader and its size reader on arbitrary bytes, behind
// the pre-checks and the TGA mirroring of the wrapper.
#include <cstddef>
#include <cstdint>

#include "load/dispatcher.h"
#include "decoders/stb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int width = 0, height = 0;
    const bool sized = lumora::readStbSize(data, size, width, height);
    // The readers may legally fill a large picture from a short file; keep fuzzing to pictures of
    // sane size (a claimed size the size reader cannot give is decoded anyway).
    if (sized && static_cast<int64_t>(width) * height > (int64_t{1} << 22)) return 0;
    lumora::LoadedImage image;
    lumora::decodeWithStb(lumora::ByteView(data, size), image, lumora::StbMode::General);
    return 0;
}
