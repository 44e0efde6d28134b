// PCX on the input as a whole and, as the "dcx" route does, on its first DCX page.
#include <cstddef>
#include <cstdint>

#include "decoders/pcx.h"
#include "load/dispatcher.h"
#include "fuzz_budget.h"

static int fuzzOne(const uint8_t* data, size_t size) {
    using namespace lumora;
    const ByteView bytes(data, size);
    Frame frame;
    decodePcx(bytes, frame);
    const ByteView page = dcxFirstPage(bytes);
    if (page.data() != bytes.data()) {
        frame = Frame();
        decodePcx(page, frame);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lumora::fuzzWithinBudget(fuzzOne, data, size);
}
