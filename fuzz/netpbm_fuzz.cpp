// The Netpbm decoder on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "decoders/netpbm.h"
#include "fuzz_budget.h"

namespace {

// A plain bitmap may legally fill any size from a short file; keep fuzzing to pictures of sane
// size by peeking at its two header numbers.
bool plainBitmapTooLarge(const uint8_t* data, size_t size) {
    if (size < 2 || data[0] != 'P' || data[1] != '1') return false;
    size_t pos = 2;
    uint64_t dims[2] = {0, 0};
    for (uint64_t& d : dims) {
        while (pos < size && (data[pos] == ' ' || data[pos] == '\t' || data[pos] == '\r' || data[pos] == '\n' ||
                              data[pos] == '#')) {
            if (data[pos] == '#') {
                while (pos < size && data[pos] != '\n') ++pos;
            } else {
                ++pos;
            }
        }
        while (pos < size && data[pos] >= '0' && data[pos] <= '9') d = (d * 10 + (data[pos++] - '0')) & 0xFFFFFFFFu;
    }
    return dims[0] * dims[1] > (1u << 22);
}

}  // namespace

static int fuzzOne(const uint8_t* data, size_t size) {
    if (plainBitmapTooLarge(data, size)) return 0;
    lumora::Frame frame;
    lumora::decodeNetpbm(lumora::ByteView(data, size), frame);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lumora::fuzzWithinBudget(fuzzOne, data, size);
}
