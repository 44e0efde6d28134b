// Lossless JPEG transform: a rotated or flipped JPEG written back by moving its DCT coefficients,
// with a probe that tells whether partial edge blocks would have to be dropped, the Exif orientation
// reset to "as stored", and the result written through a temporary file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/file_replace.h"
#include "core/view_transform.h"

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

// A rectangle of the transformed picture to keep (jpegtran's -crop WxH+X+Y).
struct JpegCrop {
    uint32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const JpegCrop&) const = default;
};

// What a crop becomes: its top-left corner moved left and up to whole transform units (the
// library's own rule), its right and bottom edges where they were; the unit is the transformed
// picture's (blockWidth x blockHeight, exchanged by a quarter turn).
struct JpegCropPlan {
    JpegCrop requested;
    JpegCrop aligned;
    int32_t blockWidth = 8;
    int32_t blockHeight = 8;
    bool moved() const { return !(requested == aligned); }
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
bool rewriteJpegLossless(const std::wstring& source, const std::wstring& target, ViewTransform viewTransform, bool trim,
                         JpegEdgeInfo* edge, std::wstring& error);

// The coefficient transform of JPEG bytes in memory. With `probe` set only the header is read and
// `edge` filled in; otherwise the transformed JPEG, with all markers of the source and its Exif
// orientation reset, goes to `output`. Never lets a libjpeg error escape: any failure is a false
// result with the library's own message (or the texts above) in `error`.
bool transformJpegBytes(const uint8_t* data, size_t size, JpegTransformCode code, bool trim, bool probe,
                        JpegEdgeInfo& edge, std::vector<uint8_t>& output, std::wstring& error);

// The same with a crop of the transformed picture (null: none). The crop must lie inside the
// transformed picture; `plan`, when given, receives where it lands (in probe mode too). The Exif
// orientation is reset only when `resetOrientation` is set: a crop alone keeps it, since the
// stored picture is still turned by it.
bool transformJpegBytes(const uint8_t* data, size_t size, JpegTransformCode code, bool trim, bool probe,
                        const JpegCrop* crop, bool resetOrientation, JpegEdgeInfo& edge, JpegCropPlan* plan,
                        std::vector<uint8_t>& output, std::wstring& error);

inline constexpr wchar_t kTextCropOutside[] = L"The crop rectangle lies outside the picture.";

// Where a crop of the JPEG at `source` would land (after view transform t): reads the header only.
bool planJpegCrop(const std::wstring& source, ViewTransform viewTransform, const JpegCrop& crop, JpegCropPlan& plan,
                  std::wstring& error);

// rewriteJpegLossless with a crop of the picture after view transform t (t 0: the picture as
// stored, whose Exif orientation then stays). The crop's corner moves to whole transform units as
// planJpegCrop says; `plan` receives it.
bool cropJpegLossless(const std::wstring& source, const std::wstring& target, ViewTransform viewTransform, bool trim,
                      const JpegCrop& crop, JpegEdgeInfo* edge, JpegCropPlan* plan, std::wstring& error);

// Sets the orientation tag of the first IFD of the Exif segment to 1 ("as stored"), in that
// segment's byte order. Segments are searched up to the first start-of-scan; nothing outside the
// bytes is read or written.
void resetExifOrientation(uint8_t* bytes, size_t size);
inline void resetExifOrientation(std::vector<uint8_t>& bytes) { resetExifOrientation(bytes.data(), bytes.size()); }

}  // namespace lumora
