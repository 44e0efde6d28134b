// XBM and XPM on the same text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "decoders/xbm.h"
#include "decoders/xpm.h"
#include "fuzz_budget.h"

namespace {

// XPM rows may be shorter than the width, so a small input may legally claim a large frame;
// keep fuzzing to pictures of sane size by reading the values string as the decoder does.
bool xpmSizeIsSane(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t brace = text.find('{');
    if (brace == std::string::npos) return true;
    const size_t quote = text.find('"', brace);
    if (quote == std::string::npos) return true;
    const std::string values = text.substr(quote + 1, 64);
    long width = 0, height = 0;
    if (std::sscanf(values.c_str(), "%ld %ld", &width, &height) != 2) return true;
    return width <= 0 || height <= 0 || (width <= (1 << 22) && height <= (1 << 22) && width * height <= (1 << 22));
}

}  // namespace

static int fuzzOne(const uint8_t* data, size_t size) {
    using namespace lumora;
    const ByteView bytes(data, size);
    Frame frame;
    decodeXbm(bytes, frame);
    if (xpmSizeIsSane(data, size)) {
        frame = Frame();
        decodeXpm(bytes, frame);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lumora::fuzzWithinBudget(fuzzOne, data, size);
}
