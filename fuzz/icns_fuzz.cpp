// Apple icon containers: the element walk and the choice of the largest PNG element. The embedded
// decode is a stand-in that sizes a frame from the low bytes of the header's width and height.
#include <cstddef>
#include <cstdint>

#include "decoders/icns.h"
#include "fuzz_budget.h"

static int fuzzOne(const uint8_t* data, size_t size) {
    using namespace lumora;
    const EmbeddedDecodeFn standIn = [](const uint8_t* png, size_t length, Frame& frame) {
        if (length < 24) return false;
        return allocateFrame(frame, png[19] % 64, png[23] % 64);
    };
    LoadedImage image;
    decodeIcns(ByteView(data, size), image, standIn);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lumora::fuzzWithinBudget(fuzzOne, data, size);
}
