// Lossless JPEG transform: a rotated or flipped JPEG written back by moving its DCT coefficients,
// with a probe that tells whether partial edge blocks would have to be dropped, the Exif orientation
// reset to "as stored", and the result written through a temporary file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/file_replace.h"

namespace lumora {

// What the probe learns about the edges: whether whole transform units map onto whole units, and
// what a trimmed transform drops otherwise.
struct JpegEdgeInfo {
    bool exact = true;
    uint32_t dropX = 0;       // pixels dropped at the left or right edge (width modulo block width)
    uint32_t dropY = 0;       // pixels dropped at the top or bottom edge (height modulo block height)
    int32_t blockWidth = 8;   // width of the transform unit (iMCU) in pixels
    int32_t blockHeight = 8;
};

// libjpeg's transform codes (transupp's JXFORM_CODE, same values).
enum JpegTransformCode : int {
    kJxformNone = 0,
    kJxformFlipH = 1,
    kJxformFlipV = 2,
    kJxformTranspose = 3,
    kJxformTransverse = 4,
    kJxformRot90 = 5,
    kJxformRot180 = 6,
    kJxformRot270 = 7,
};

// The transform that shows a picture stored with Exif orientation o upright; none outside 2 to 8.
JpegTransformCode jpegTransformForOrientation(int orientation);

// Sources of 2 GiB or more are not read.
inline constexpr uint64_t kMaxJpegSourceBytes = 0x80000000ull;

inline constexpr wchar_t kTextCannotReadSource[] = L"Cannot read the source file.";
inline constexpr wchar_t kTextJpegTransformFailed[] = L"JPEG transform failed";
inline constexpr wchar_t kTextUnsupportedTransform[] = L"Unsupported JPEG transform";
inline constexpr wchar_t kTextNotBlockMultiple[] =
    L"The image size is not a multiple of the JPEG block size, so edge blocks cannot be transformed losslessly.";

// Reads the JPEG at `source`, applies view transform t (0 to 7) to its coefficients and writes the
// result to `target` (which may be the source) through a temporary file. A transform that is not
// exact fails unless `trim` allows dropping the partial edge blocks; the probe's findings go to
// `edge` when it is given. On false, `error` says why and the target is untouched.
bool rewriteJpegLossless(const std::wstring& source, const std::wstring& target, int viewTransform, bool trim,
                         JpegEdgeInfo* edge, std::wstring& error);

// The coefficient transform of JPEG bytes in memory. With `probe` set only the header is read and
// `edge` filled in; otherwise the transformed JPEG, with all markers of the source and its Exif
// orientation reset, goes to `output`. Never lets a libjpeg error escape: any failure is a false
// result with the library's own message (or the texts above) in `error`.
bool transformJpegBytes(const uint8_t* data, size_t size, JpegTransformCode code, bool trim, bool probe,
                        JpegEdgeInfo& edge, std::vector<uint8_t>& output, std::wstring& error);

// Sets the orientation tag of the first IFD of the Exif segment to 1 ("as stored"), in that
// segment's byte order. Segments are searched up to the first start-of-scan; nothing outside the
// bytes is read or written.
void resetExifOrientation(uint8_t* bytes, size_t size);
inline void resetExifOrientation(std::vector<uint8_t>& bytes) { resetExifOrientation(bytes.data(), bytes.size()); }

}  // namespace lumora
