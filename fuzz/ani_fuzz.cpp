// Animated cursors: the chunk walk, steps and delays. The embedded decode is a stand-in that
// accepts icon data by its resource type and makes a tiny frame, so the fuzzer explores the
// container rather than an image library.
#include <cstddef>
#include <cstdint>

#include "decoders/ani.h"
#include "fuzz_budget.h"

static int fuzzOne(const uint8_t* data, size_t size) {
    using namespace lumora;
    const EmbeddedDecodeFn standIn = [](const uint8_t* icon, size_t length, Frame& frame) {
        if (length < 4 || icon[2] != 1) return false;  // cursors arrive patched to the icon type
        return allocateFrame(frame, 1 + icon[3] % 4, 1 + static_cast<int32_t>(length % 3));
    };
    LoadedImage image;
    decodeAnimatedCursor(ByteView(data, size), image, standIn);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lumora::fuzzWithinBudget(fuzzOne, data, size);
}
