// PNG files read progressively through libpng: an interlaced file's first pass, a
// non-interlaced file's rows in bands, and the header chunks handed to the platform. Pictures
// over 4 megapixels are left out: they are valid, and their decode time (not a fault) would
// stall the fuzzer.
#include <cstddef>
#include <cstdint>

#include "core/area_scale.h"
#include "load/png_passes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const lumora::ByteView bytes(data, size);
    lumora::PngLayout layout;
    if (!lumora::readPngLayout(bytes, layout)) return 0;
    lumora::pngHeaderChunks(bytes);
    if (int64_t{layout.width} * layout.height > (int64_t{1} << 22)) return 0;
    lumora::Frame frame;
    if (layout.interlaced) {
        if (lumora::decodePngFirstPass(bytes, frame) &&
            (frame.width != lumora::pngFirstPassSide(layout.width) || frame.height != lumora::pngFirstPassSide(layout.height))) {
            __builtin_trap();
        }
        return 0;
    }
    int32_t before = 0;
    const bool whole = lumora::decodePngRows(bytes, frame, 7, [&](const lumora::Frame& sofar, int32_t done) {
        if (done <= before || done > sofar.height) __builtin_trap();
        before = done;
    });
    if (whole && (frame.width != layout.width || frame.height != layout.height)) __builtin_trap();
    // The rows handed on one at a time into an area reduction to a third each way, as a picture
    // too large for its budget is decoded.
    lumora::Frame reduced;
    lumora::StreamingAreaReducer reducer;
    int32_t rows = 0;
    lumora::PngRowConsumer consumer;
    consumer.begin = [&](int32_t width, int32_t height) {
        if (width != layout.width || height != layout.height) __builtin_trap();
        return lumora::allocateFrame(reduced, width / 3 + 1, height / 3 + 1) &&
               reducer.start(width, height, lumora::PixelsOut{reduced.pixels.data(), reduced.width, reduced.height,
                                                              static_cast<size_t>(reduced.width) * 4});
    };
    consumer.row = [&](const uint8_t* row) {
        if (++rows > layout.height) __builtin_trap();
        reducer.addRow(row);
    };
    const bool streamed = lumora::streamPngRows(bytes, consumer);
    if (streamed != whole || (streamed && rows != layout.height)) __builtin_trap();
    return 0;
}
