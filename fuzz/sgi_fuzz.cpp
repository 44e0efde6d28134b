// SGI, verbatim and run-length.
#include <cstddef>
#include <cstdint>

#include "core/bytes.h"
#include "decoders/sgi.h"
#include "fuzz_budget.h"

static int fuzzOne(const uint8_t* data, size_t size) {
    using namespace lumora;
    // Run-length scanlines may share their data, so a small input may legally fill a large
    // frame; keep fuzzing to pictures of sane size.
    if (size >= 10 && static_cast<uint64_t>(readBe16(data + 6)) * readBe16(data + 8) > (1u << 22)) return 0;
    Frame frame;
    decodeSgi(ByteView(data, size), frame);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lumora::fuzzWithinBudget(fuzzOne, data, size);
}
