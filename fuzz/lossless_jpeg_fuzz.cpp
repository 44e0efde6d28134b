// The lossless JPEG transform and the Exif orientation reset on any bytes: probe, transform (the
// transform code, trimming and a crop taken from the input's length), and the result read back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "save/lossless_jpeg.h"
#include "fuzz_budget.h"

namespace {

// Any byte pair that a JPEG reader could take for a frame header with more than 4 million pixels.
// libjpeg holds every coefficient of the picture, so such inputs would only measure memory.
bool mayClaimHugePicture(const uint8_t* data, size_t size) {
    for (size_t i = 0; i + 9 <= size; ++i) {
        const uint8_t m = data[i + 1];
        if (data[i] != 0xFF || m < 0xC0 || m > 0xCF || m == 0xC4 || m == 0xC8 || m == 0xCC) continue;
        const uint64_t height = uint64_t(data[i + 5]) << 8 | data[i + 6];
        const uint64_t width = uint64_t(data[i + 7]) << 8 | data[i + 8];
        if (width * height > (1u << 22)) return true;
    }
    return false;
}

}  // namespace

static int fuzzOne(const uint8_t* data, size_t size) {
    using namespace lumora;
    std::vector<uint8_t> copy(data, data + size);
    resetExifOrientation(copy.data(), copy.size());
    size_t changed = 0;
    for (size_t i = 0; i < size; ++i) changed += copy[i] != data[i];
    if (changed > 4) __builtin_trap();  // only the value of one entry may change

    if (mayClaimHugePicture(data, size)) return 0;
    const auto code = static_cast<JpegTransformCode>(size % 8);
    const bool trim = (size / 8) % 2 == 1;
    const bool cropping = (size / 16) % 2 == 1;
    const JpegCrop crop{static_cast<uint32_t>(size % 37), static_cast<uint32_t>((size / 3) % 29),
                        static_cast<uint32_t>(1 + size % 53), static_cast<uint32_t>(1 + (size / 5) % 41)};
    JpegEdgeInfo edge;
    JpegCropPlan plan;
    std::vector<uint8_t> output;
    std::wstring error;
    if (transformJpegBytes(data, size, code, trim, true, cropping ? &crop : nullptr, true, edge, &plan, output, error) &&
        cropping) {
        // The corner on whole units, at most one unit before the one asked for.
        if (plan.blockWidth < 1 || plan.blockHeight < 1 || plan.aligned.x % uint32_t(plan.blockWidth) != 0 ||
            plan.aligned.y % uint32_t(plan.blockHeight) != 0 || plan.aligned.x > crop.x ||
            crop.x - plan.aligned.x >= uint32_t(plan.blockWidth) || plan.aligned.y > crop.y ||
            crop.y - plan.aligned.y >= uint32_t(plan.blockHeight))
            __builtin_trap();
    }
    if (!transformJpegBytes(data, size, code, trim, false, cropping ? &crop : nullptr, true, edge, nullptr, output,
                            error)) {
        if (error.empty() || !output.empty()) __builtin_trap();
        return 0;
    }
    // What the library wrote, it reads again.
    if (output.size() < 4 || output[0] != 0xFF || output[1] != 0xD8) __builtin_trap();
    std::vector<uint8_t> again;
    if (!transformJpegBytes(output.data(), output.size(), kJxformNone, false, false, edge, again, error)) {
        __builtin_trap();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lumora::fuzzWithinBudget(fuzzOne, data, size);
}
