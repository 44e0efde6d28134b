// TIFF through libtiff: the header probe, every page, then the reduced page that covers a view
// whose size the input's length chooses. Pages over 4 megapixels are refused before they
// decode: they are valid, and their decode time (not a fault) would stall the fuzzer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "decoders/tiff.h"
#include "fuzz_budget.h"

namespace {

int fuzzOne(const uint8_t* data, size_t size) {
    using namespace lumora;
    const ByteView bytes(data, size);
    TiffHeader header;
    if (readTiffHeader(bytes, header) && (size < 8 || (data[0] != 'I' && data[0] != 'M'))) __builtin_trap();
    TiffDecodeOptions options;
    options.maxPixels = uint64_t{1} << 22;
    std::vector<TiffField> fields;
    options.fields = &fields;
    LoadedImage image;
    std::wstring problem;
    // Odd lengths reduce the first page to a third each way as its bands arrive, as a picture too
    // large for its budget is decoded.
    if (size % 2 == 1) {
        options.maxReducedSourcePixels = uint64_t{1} << 22;
        options.reduceFirstPage = [](uint32_t width, uint32_t height, uint64_t, int32_t& w, int32_t& h) {
            w = static_cast<int32_t>(width / 3 + 1);
            h = static_cast<int32_t>(height / 3 + 1);
            return width > 1 && height > 1;
        };
    }
    const TiffOutcome outcome = decodeTiff(bytes, options, image, problem);
    if (outcome == TiffOutcome::Decoded) {
        if (image.frames.empty()) __builtin_trap();
        for (const Frame& f : image.frames) {
            if (f.pixels.size() != size_t(f.width) * size_t(f.height) * 4) __builtin_trap();
        }
    } else if (!image.frames.empty()) {
        __builtin_trap();
    }
    LoadedImage reduced;
    uint32_t fullWidth = 0, fullHeight = 0;
    const int32_t side = static_cast<int32_t>(size % 64);
    if (decodeTiffReducedPage(bytes, side, side, options, reduced, fullWidth, fullHeight)) {
        const Frame& f = reduced.frames.at(0);
        if (uint32_t(f.width) >= fullWidth || uint32_t(f.height) >= fullHeight) __builtin_trap();
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lumora::fuzzWithinBudget(fuzzOne, data, size);
}
