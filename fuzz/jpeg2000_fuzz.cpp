// JPEG 2000 codestreams and JP2/JPX files through openjpeg: the header read alone, then the picture
// at full size or at one of its reductions (chosen by the input's length). Pictures over 4
// megapixels are refused before they decode: they are valid, and their decode time (not a fault)
// would stall the fuzzer.
#include <cstddef>
#include <cstdint>

#include "decoders/jpeg2000.h"
#include "fuzz_budget.h"

namespace {

int fuzzOne(const uint8_t* data, size_t size) {
    const lumora::ByteView bytes(data, size);
    lumora::Jpeg2000Header header;
    if (lumora::readJpeg2000Header(bytes, header) && (header.width == 0 || header.height == 0 || header.resolutions < 1)) {
        __builtin_trap();
    }
    lumora::LoadedImage image;
    const int reduce = static_cast<int>(size % 4);
    if (reduce == 0) {
        lumora::decodeJpeg2000(bytes, image, uint64_t{1} << 22);
    } else {
        lumora::decodeJpeg2000Reduced(bytes, image, reduce, uint64_t{1} << 22);
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lumora::fuzzWithinBudget(fuzzOne, data, size);
}
