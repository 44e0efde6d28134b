// Animated PNG: a PNG whose animation control chunk (acTL) comes before its image data. Each
// frame (its fcTL and the IDAT or fdAT chunks after it) is decoded by libpng as a PNG stream of
// its own, then composed onto the canvas by the frame's dispose and blend operations.
#pragma once

#include <cstdint>

#include "core/image_model.h"

namespace lumora {

inline constexpr wchar_t kApngFormatName[] = L"PNG (animated)";

// What the chunks before the image data say about animation.
enum class ApngScan : uint8_t {
    Animated,    // a PNG with an acTL chunk before its first IDAT
    Still,       // a PNG without one, or no PNG at all
    NeedMore,    // the bytes end before the first IDAT: a longer prefix decides
};
ApngScan scanForAnimation(ByteView bytes);

// Appends the animation's frames to `image` (whole canvases, premultiplied BGRA) with their
// delays, sets the format name, isAnimation, loopCount and the embedded ICC profile. A damaged or
// missing frame ends the animation with the frames before it (`incomplete`). When the context
// in use keeps one frame (thumbnails, batch conversion, the command line's default picture) the default
// picture is decoded instead: the IDAT picture, which may lie outside the animation. False when
// the file is no animated PNG or not even its first picture decodes. `firstFrame`, when given,
// receives the picture once its first frame is kept, with the number of frames to come.
using FirstFrameFn = void (*)(const LoadedImage& image, uint32_t framesToLoad);
bool decodeApng(ByteView bytes, LoadedImage& image, FirstFrameFn firstFrame = nullptr);

}  // namespace lumora
