// What a viewer can show before a load ends: the first frame of a picture of several, handed out
// as soon as it is decoded while the other frames follow; and a smaller stand-in of frame 0 that
// a decoder makes without decoding the frame in full (its scaled decode, a stored thumbnail),
// handed out before the full decode.
#pragma once

#include <cstdint>
#include <functional>

#include "core/image_model.h"
#include "core/load_context.h"

namespace lumora {

// Called by a decoder of several frames once the first is kept: to the sink of the context in use
// (nothing happens without one, or for a load of one frame).
void offerFirstFrame(const LoadedImage& image, uint32_t framesToLoad);

// The size of a width x height picture fitted into viewWidth x viewHeight, never enlarged
// (rounded up, at least 1 x 1); 0 x 0 for an empty picture or view.
void sizeCoveringView(int32_t width, int32_t height, int32_t viewWidth, int32_t viewHeight, int32_t& coverWidth,
                      int32_t& coverHeight);

// A stored preview (a thumbnail, an Exif preview) is worth showing before a picture of
// fullWidth x fullHeight when it is at least 1/8 of its size each way and has its proportions
// within 2 % (cameras pad thumbnails of other shapes with black bars).
bool previewWorthShowing(int32_t width, int32_t height, int32_t fullWidth, int32_t fullHeight);

// The proportions part of that rule alone: within 2 % of the picture's. A thumbnail item a phone
// stores beside its picture (320 x 240 of 4032 x 3024) is shown by it whatever its size.
bool previewHasPictureShape(int32_t width, int32_t height, int32_t fullWidth, int32_t fullHeight);

// The stand-in request of the context in use; null when it has no sink. A decoder calls its sink
// at most once per load, before decoding frame 0.
const StandInRequest* standInRequest();

}  // namespace lumora
