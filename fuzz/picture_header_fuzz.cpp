// The fixed-header readers the probe and the loader use before any decoder: the claimed size of a
// JPEG, PNG, GIF or BMP, a JPEG's segments up to its first scan, a camera RAW's TIFF header, a
// HEIF primary item's spatial extents and the built-in routes' marks.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "load/picture_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lumora;
    const ByteView bytes(data, size);
    ClaimedSize claimed;
    if (claimedPictureSize(bytes, claimed) && (claimed.width == 0 || claimed.height == 0)) __builtin_trap();
    const std::vector<uint8_t> head = jpegHeaderSegments(bytes);
    if (!head.empty()) {
        // The segments are the file's own first bytes, then an end of image.
        if (head.size() < 4 || head.size() - 2 > size) __builtin_trap();
        for (size_t i = 0; i + 2 < head.size(); ++i) {
            if (head[i] != data[i]) __builtin_trap();
        }
        if (head[head.size() - 2] != 0xFF || head.back() != 0xD9) __builtin_trap();
    }
    (void)startsWithJpegMarker(bytes);
    uint32_t width = 0, height = 0;
    if (heifPrimarySize(bytes, width, height) && (width == 0 || height == 0)) __builtin_trap();
    for (const FormatInfo& format : formatTable()) {
        ClaimedSize library;
        (void)builtInPictureHeader(format.route, bytes);
        (void)libraryPictureHeader(format.route, bytes, library);
    }
    // Only a block that starts with a byte-order mark passes.
    if (rawContainerHeader(bytes) && (size < 8 || data[0] != data[1] || (data[0] != 'I' && data[0] != 'M')))
        __builtin_trap();
    return 0;
}
