// JPEG files decoded by libjpeg-turbo: the file's own markers read without decoding pixels
// (size, coding, Exif orientation, ICC profile, the Exif preview), and pixels at any of the
// library's DCT scales M/8, with cancellation between bands of rows.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/image_model.h"

namespace lumora {

// What the markers before the first scan say.
struct JpegHeader {
    int32_t width = 0;
    int32_t height = 0;
    int components = 0;
    bool progressive = false;
    bool arithmetic = false;
    bool cmyk = false;            // CMYK or YCCK, turned into RGB when decoded
    bool adobeInverted = false;   // an Adobe APP14 marker: CMYK values are stored inverted
    uint32_t orientation = 1;     // Exif orientation 1 to 8 from the first Exif APP1 segment
    // The ICC profile of the APP2 "ICC_PROFILE" segments joined by their sequence numbers;
    // empty when there is none or the set of chunks is incomplete or inconsistent.
    std::vector<uint8_t> iccProfile;
    // The Exif thumbnail (IFD1's JPEG stream) as an offset and length in the file; length 0 when
    // there is none or it does not lie inside the file.
    uint64_t exifPreviewOffset = 0;
    uint64_t exifPreviewLength = 0;
};

// ICC profiles larger than this are ignored.
inline constexpr size_t kMaxJpegIccProfileBytes = 16u << 20;

// Walks the markers up to the first start of scan and lets libjpeg read the same header; false
// when the bytes are not a JPEG that libjpeg accepts (no start of frame, a coding it does not
// read, a size of 0). A picture larger than kMaxFramePixels is accepted: it decodes at a scale.
bool readJpegHeader(ByteView bytes, JpegHeader& header);

// A progressive file of more scans than this is refused as damaged before its scans are all read:
// each scan makes the library go over every coefficient again, so a small file of many thousand
// scans keeps a decode busy for minutes (TurboJPEG refuses them at the same count).
inline constexpr int kMaxProgressiveScans = 500;

enum class JpegDecodeResult {
    Complete,   // every row decoded without a complaint from the library
    Partial,    // decoded, but the library warned: data ended early or was damaged; the rows it
                // could not read are filled in by the library
    Cancelled,  // the cancel flag was seen set (also while the library reads a progressive file's
                // scans); the frame is left empty
    Failed,     // the library refused the file or memory ran out; the frame is left empty
};

class ColourConverter;

struct JpegDecodeOptions {
    int scaleEighths = 8;                        // output size M/8 of the stored size, M in 1 to 16
    bool fast = false;                           // faster, coarser inverse DCT and plain upsampling
    // Checked between bands of rows and inside the library as it reads the data; none: the
    // cancel flag of the calling thread's context in use.
    const std::atomic<bool>* cancel = nullptr;
    uint64_t maxPixels = kMaxFramePixels;        // larger output is refused before allocating
    uint64_t maxLibraryMemory = 1ull << 30;      // libjpeg's own working memory
    // CMYK and YCCK pictures: their inks through this CMYK profile (by `converter`) rather than
    // the plain arithmetic, when both are given and the profile is one for CMYK.
    ByteView cmykProfile;
    ColourConverter* converter = nullptr;
    // When set, no frame is made: each row goes here in turn from the top (opaque premultiplied
    // BGRA, colours as the frame's would be), held only while the call lasts. Rows the data does
    // not reach are not sent. Must not throw.
    std::function<void(const uint8_t* row)> rows;
};

// Decodes the picture into an opaque premultiplied-BGRA frame (or to options.rows), stored
// orientation (the Exif orientation is not applied). `message` receives the library's text on failure or on its first
// warning. A progressive file of more than kMaxProgressiveScans scans fails.
JpegDecodeResult decodeJpeg(ByteView bytes, const JpegDecodeOptions& options, Frame& frame,
                            std::string* message = nullptr);

// The output size of the picture at scale M/8, as libjpeg computes it (rounded up).
void jpegScaledSize(int32_t width, int32_t height, int scaleEighths, int32_t& outWidth, int32_t& outHeight);

// The smallest M of 1, 2, 4 and 8 at which the picture at M/8 is still at least as large as it
// is shown when fitted into viewWidth x viewHeight (never enlarged beyond its own size); 8 for
// an empty view.
int jpegScaleCovering(int32_t width, int32_t height, int32_t viewWidth, int32_t viewHeight);

// The Exif preview as bytes of the file, empty when the header names none.
ByteView jpegExifPreview(ByteView bytes, const JpegHeader& header);

}  // namespace lumora
