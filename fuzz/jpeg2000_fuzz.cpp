// JPEG 2000 codestreams and JP2/JPX files through openjpeg. Pictures over 4 megapixels are refused before they
// decode: they are valid, and their decode time (not a fault) would stall the fuzzer.
#include <cstddef>
#include <cstdint>

#include "decoders/jpeg2000.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lumora::LoadedImage image;
    lumora::decodeJpeg2000(lumora::ByteView(data, size), image, uint64_t{1} << 22);
    return 0;
}
