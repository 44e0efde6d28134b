// Camera RAW through LibRaw on bytes: the header, the budget check, unpacking and development,
// at half size for inputs of odd length and full size otherwise. Pictures over 4 megapixels (half
// size) or 1 megapixel (full size) stop once the header is read: they are valid, and the time
// their demosaic takes (not a fault) would stall the fuzzer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "decoders/raw_libraw.h"
#include "fuzz_budget.h"

namespace {

struct LargerThanFuzzed {};

int fuzzOne(const uint8_t* data, size_t size) {
    using namespace lumora;
    RawDevelopOptions options;
    options.halfSize = size % 2 == 1;
    const uint64_t maxPixels = options.halfSize ? (uint64_t{1} << 22) : (uint64_t{1} << 20);
    options.opened = [maxPixels](const RawPictureInfo& info) {
        if (uint64_t(info.width) * uint64_t(info.height) > maxPixels) throw LargerThanFuzzed();
        return false;
    };
    LoadedImage image;
    std::wstring failure;
    try {
        developRaw(ByteView(data, size), options, image, failure);
    } catch (const LargerThanFuzzed&) {
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lumora::fuzzWithinBudget(fuzzOne, data, size);
}
