// The OpenEXR reader and tone mapping on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "decoders/exr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lumora::LoadedImage image;
    lumora::decodeExr(lumora::ByteView(data, size), image);
    return 0;
}
