// Opening a JPEG for a view in two passes: first a preview from the cheapest source that gives a
// usable picture (the Exif preview when it is at least as large as the 1/8 DCT scale and has the
// picture's shape, otherwise the 1/8 scale itself), then the picture at the smallest DCT scale
// that still covers the view at fit zoom, or full size when the user has zoomed in.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "load/jpeg_turbo.h"

namespace lumora {

// Pictures of at most this many pixels open in one full pass.
inline constexpr uint64_t kSinglePassPixels = 2000000;

struct JpegPassPlan {
    bool preview = false;        // a preview pass comes first
    bool exifPreview = false;    // ...from the Exif preview (otherwise the DCT scale below)
    int previewScale = 1;        // M of M/8 for a DCT preview
    int fullScale = 8;           // M of M/8 for the second pass
};

// The passes for a picture with this header shown in a viewWidth x viewHeight view; `zoomedIn`
// asks for full size. `bytes` is the whole file (for the Exif preview's own header).
JpegPassPlan planJpegPasses(ByteView bytes, const JpegHeader& header, int32_t viewWidth, int32_t viewHeight,
                            bool zoomedIn);

enum class JpegPass { Preview, Full };

// Runs the plan: `deliver` receives each decoded frame (stored orientation) in pass order. A failed
// preview pass is skipped; the result is the full pass's, or Cancelled when the flag is seen set
// before or during a pass.
JpegDecodeResult runJpegPasses(ByteView bytes, const JpegPassPlan& plan, const std::atomic<bool>* cancel,
                               const std::function<void(JpegPass, Frame&&)>& deliver, std::string* message = nullptr);

}  // namespace lumora
