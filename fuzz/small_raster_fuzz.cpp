// QOI, WBMP, MacPaint and Sun Raster on the same input.
#include <cstdint>
#include <cstddef>

#include "core/bytes.h"
#include "decoders/qoi_decoder.h"
#include "decoders/small_raster.h"
#include "fuzz_budget.h"

static int fuzzOne(const uint8_t* data, size_t size) {
    using namespace lumora;
    const ByteView bytes(data, size);
    Frame frame;
    // QOI may legally fill any size from a short stream; keep fuzzing to pictures of a megapixel
    // or less (larger ones are valid, and only slow the fuzzer down).
    if (size < 22 || static_cast<uint64_t>(readBe32(data + 4)) * readBe32(data + 8) <= (1u << 20)) {
        decodeQoi(bytes, frame);
    }
    frame = Frame();
    decodeWbmp(bytes, frame);
    frame = Frame();
    decodeMacPaint(bytes, frame);
    frame = Frame();
    decodeSunRaster(bytes, frame);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lumora::fuzzWithinBudget(fuzzOne, data, size);
}
