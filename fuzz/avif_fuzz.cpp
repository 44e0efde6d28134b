// AVIF through libheif and dav1d.
#include <cstddef>
#include <cstdint>

#include "decoders/avif_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lumora::LoadedImage image;
    lumora::decodeAvif(lumora::ByteView(data, size), image);
    return 0;
}
