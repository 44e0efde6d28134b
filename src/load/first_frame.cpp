/*
 * Gates and sizes the early pictures of a load: the sinks come from the calling thread's current
 * load context, while the size and shape checks are pure arithmetic on pixel dimensions.
 */
#include "load/first_frame.h"

#include <algorithm>
#include <cmath>

namespace lumora {

void offerFirstFrame(const LoadedImage& image, uint32_t framesToLoad) {
    const FirstFrameSink& sink = currentLoadContext().firstFrame;
    // A decoder may call this after each frame it keeps, since the size test passes only while the
    // first stands alone.
    if (sink && framesToLoad > 1 && image.frames.size() == 1) sink(image, framesToLoad);
}

const StandInRequest* standInRequest() {
    const StandInRequest& request = currentLoadContext().standIn;
    // Points into the context, so callbacks holding it, as in jxlPreviewStages, must not outlive
    // that context.
    return request.sink ? &request : nullptr;
}

void sizeCoveringView(int32_t width, int32_t height, int32_t viewWidth, int32_t viewHeight, int32_t& coverWidth,
                      int32_t& coverHeight) {
    coverWidth = coverHeight = 0;
    if (width < 1 || height < 1 || viewWidth < 1 || viewHeight < 1) return;
    const double fit = std::min({1.0, static_cast<double>(viewWidth) / width, static_cast<double>(viewHeight) / height});
    // The 1e-9 stops floating-point noise above a whole number from adding a pixel; 1000 x 333 in
    // 500 x 500 gives 500 x 167.
    coverWidth = std::clamp(static_cast<int32_t>(std::ceil(width * fit - 1e-9)), 1, width);
    coverHeight = std::clamp(static_cast<int32_t>(std::ceil(height * fit - 1e-9)), 1, height);
}

bool previewWorthShowing(int32_t width, int32_t height, int32_t fullWidth, int32_t fullHeight) {
    if (width < 1 || height < 1 || fullWidth < 1 || fullHeight < 1) return false;
    // Widened to 64 bits so the product cannot overflow; 320 x 240 of 4032 x 3024 fails, as 2560 <
    // 4032.
    if (static_cast<int64_t>(width) * 8 < fullWidth || static_cast<int64_t>(height) * 8 < fullHeight) return false;
    return previewHasPictureShape(width, height, fullWidth, fullHeight);
}

bool previewHasPictureShape(int32_t width, int32_t height, int32_t fullWidth, int32_t fullHeight) {
    if (width < 1 || height < 1 || fullWidth < 1 || fullHeight < 1) return false;
    const double shape = static_cast<double>(fullWidth) / fullHeight;
    const double previewShape = static_cast<double>(width) / height;
    return std::fabs(previewShape / shape - 1.0) <= 0.02;
}

}  // namespace lumora
