// The last-resort route: stb_image's general reader and its size reader on arbitrary bytes, behind
// the pre-checks and the TGA mirroring of the wrapper.
#include <cstddef>
#include <cstdint>

#include "image/dispatcher.h"
#include "image/stb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lumora::LoadedImage image;
    lumora::decodeWithStb(lumora::ByteView(data, size), image, lumora::StbMode::General);
    int width = 0, height = 0;
    lumora::readStbSize(data, size, width, height);
    return 0;
}
