// The smaller picture a file of the built-in routes gives before its full decode, one function
// per format, each converted and turned as the full picture will be: a HEIF or AVIF file's
// thumbnail item, a large WebP scaled by libwebp as it decodes, an interlaced PNG's first pass,
// and a JPEG XL picture's DC pass (or an animation's first frame) during its decode.
#pragma once

#include <string>

#include "core/image_model.h"
#include "decoders/jxl.h"
#include "load/first_frame.h"
#include "load/platform.h"
#include "load/staged_load.h"

namespace lumora {

// The view a preview is made for and the colour switch it is converted by.
struct PreviewView {
    int32_t width = 0;
    int32_t height = 0;
    bool colorManagement = true;
};

// WebP pictures above this many pixels show a scaled decode first.
inline constexpr uint64_t kWebpScaledPreviewPixels = 16000000;

// The primary picture's thumbnail item when it has the picture's shape (previewHasPictureShape) (`avif` names the
// colour as the AVIF route does). False when none was sent.
bool sendHeifThumbnail(const std::wstring& path, ByteView bytes, bool avif, const PreviewView& view,
                       const PreviewSink& preview);

// A still of more than kWebpScaledPreviewPixels decoded straight to the size that covers the
// view. False when none was sent.
bool sendWebpScaled(const std::wstring& path, ByteView bytes, const PreviewView& view, const PreviewSink& preview);

// An interlaced PNG's first Adam7 pass (shown enlarged to the picture's size). False when none
// was sent.
bool sendPngFirstPass(const std::wstring& path, ByteView bytes, const PreviewView& view, const PreviewSink& preview);

// A non-interlaced PNG of more than kSinglePassPixels pixels, decoded by libpng with its rows
// shown as they come: after each band the picture so far goes to `preview`, reduced to cover
// the view (the rows still to come transparent); then the whole picture into `image`,
// colour-managed and described as the platform describes the file. Refused when the file is
// another or libpng cannot read it (the full load then decides); throws LoadCancelled when asked
// to stop.
enum class BandedOutcome { Loaded, Refused };
BandedOutcome loadPngInBands(const StagedLoadRequest& request, ByteView bytes, const PreviewSink& preview,
                             LoadedImage& image, const ImagingPlatform& platform);

// A non-interlaced PNG whose full frame does not fit the memory budget: its rows streamed from
// libpng into an area average of the largest size that fits (only a row of the file's picture is
// held), colour-managed and described as loadPngInBands does, marked reduced. False when the file
// is another, interlaced, or libpng cannot read it to its last row; throws std::bad_alloc when
// not even the reduced picture fits, LoadCancelled when asked to stop.
bool loadPngReduced(const std::wstring& path, ByteView bytes, bool colorManagement, const ImagingPlatform& platform,
                    LoadedImage& image);

// Reads the file and sends the preview of its format, when it has one; a file without one, or
// without room for it in the memory budget, sends nothing (the full load decides). Throws
// LoadCancelled when the load is asked to stop by the time the preview is out.
void sendFormatPreview(const StagedLoadRequest& request, const PreviewSink& preview);

// What the JPEG XL decoder hands out early in a load on this thread: the DC pass to the thread's
// stand-in request (converted by the picture's profile), an animation's first frame to the
// first-frame offer. Empty without a stand-in request (a load that shows nothing early).
JxlEarlyStages jxlPreviewStages(const StandInRequest* standIn, bool colorManagement);

}  // namespace lumora
