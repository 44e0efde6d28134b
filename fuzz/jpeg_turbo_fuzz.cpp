// The libjpeg-turbo route on any bytes: the marker walk, the header, the Exif preview, and the
// pixels at a DCT scale taken from the input's length, within a pixel and memory limit so that
// inputs claiming huge pictures measure nothing but memory.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/area_scale.h"
#include "load/jpeg_turbo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lumora;
    const ByteView bytes(data, size);
    JpegHeader header;
    const bool sound = readJpegHeader(bytes, header);
    if (sound) {
        if (header.width < 1 || header.height < 1) __builtin_trap();
        const ByteView preview = jpegExifPreview(bytes, header);
        if (!preview.empty() && (preview.data() < data || preview.data() + preview.size() > data + size)) __builtin_trap();
        JpegHeader inner;
        readJpegHeader(preview, inner);
    }
    JpegDecodeOptions options;
    options.scaleEighths = static_cast<int>(size % 16) + 1;
    options.fast = (size / 16) % 2 == 1;
    options.maxPixels = 1u << 22;
    options.maxLibraryMemory = 64u << 20;
    Frame frame;
    std::string message;
    const JpegDecodeResult result = decodeJpeg(bytes, options, frame, &message);
    if (result == JpegDecodeResult::Complete || result == JpegDecodeResult::Partial) {
        if (frame.pixels.size() != static_cast<size_t>(frame.width) * frame.height * 4) __builtin_trap();
        for (size_t i = 3; i < frame.pixels.size(); i += 4) {
            if (frame.pixels[i] != 255) __builtin_trap();
        }
    } else if (!frame.pixels.empty()) {
        __builtin_trap();
    }
    // The same scale handed on a row at a time into an area reduction to a third each way, as a
    // picture too large for its budget is decoded.
    if (result == JpegDecodeResult::Complete || result == JpegDecodeResult::Partial) {
        const int32_t width = frame.width, height = frame.height;
        Frame reduced;
        if (!allocateFrame(reduced, width / 3 + 1, height / 3 + 1)) return 0;
        StreamingAreaReducer reducer;
        if (!reducer.start(width, height, PixelsOut{reduced.pixels.data(), reduced.width, reduced.height,
                                                    static_cast<size_t>(reduced.width) * 4}))
            return 0;
        int32_t rows = 0;
        options.rows = [&](const uint8_t* row) {
            if (++rows > height) __builtin_trap();
            reducer.addRow(row);
        };
        Frame none;
        const JpegDecodeResult streamed = decodeJpeg(bytes, options, none);
        if (!none.pixels.empty()) __builtin_trap();
        if (streamed == JpegDecodeResult::Complete && rows != height) __builtin_trap();
        reducer.finish();
    }
    return 0;
}
