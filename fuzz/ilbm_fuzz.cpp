// IFF ILBM and PBM pictures.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/bytes.h"
#include "decoders/ilbm.h"
#include "fuzz_budget.h"

static int fuzzOne(const uint8_t* data, size_t size) {
    using namespace lumora;
    // A ByteRun1 row of a 65535-pixel-wide picture fits in a kilobyte; keep fuzzing to pictures
    // of sane size by skipping inputs whose first BMHD claims more than 16M pixels.
    for (size_t i = 12; i + 12 <= size; ++i) {
        if (std::memcmp(data + i, "BMHD", 4) == 0) {
            if (static_cast<uint64_t>(readBe16(data + i + 8)) * readBe16(data + i + 10) > (1u << 24)) return 0;
            break;
        }
    }
    Frame frame;
    bool transparent = false;
    decodeIlbm(ByteView(data, size), frame, transparent);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lumora::fuzzWithinBudget(fuzzOne, data, size);
}
