// Animated PNG: the chunk walk, every frame's stream through libpng and the composition onto the
// canvas. Canvases over 4 megapixels are left out: valid, but their composition time (not a
// fault) would stall the fuzzer.
#include <cstddef>
#include <cstdint>

#include "core/bytes.h"
#include "core/load_context.h"
#include "decoders/apng.h"
#include "fuzz_budget.h"

static int fuzzOne(const uint8_t* data, size_t size) {
    using namespace lumora;
    if (size >= 24 && uint64_t{readBe32(data + 16)} * readBe32(data + 20) > (1u << 22)) return 0;
    LoadedImage image;
    decodeApng(ByteView(data, size), image);
    // The default picture alone, as thumbnails take it.
    LoadContext firstOnly;
    firstOnly.maxFrames = 1;
    const LoadContextInUse inUse(firstOnly);
    LoadBudget budget(kFuzzBudgetBytes);
    LoadedImage still;
    decodeApng(ByteView(data, size), still);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lumora::fuzzWithinBudget(fuzzOne, data, size);
}
