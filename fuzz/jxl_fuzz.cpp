// JPEG XL stills and animations through libjxl. Pictures over 4 megapixels are refused before they
// decode: they are valid, and their decode time (not a fault) would stall the fuzzer.
#include <cstddef>
#include <cstdint>

#include "decoders/jxl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lumora::LoadedImage image;
    lumora::decodeJxl(lumora::ByteView(data, size), image, uint64_t{1} << 22);
    return 0;
}
