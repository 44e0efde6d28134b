// What a viewer can show before a load ends: the first frame of a picture of several, handed out
// as soon as it is decoded while the other frames follow; and a smaller stand-in of frame 0 that
// a decoder makes without decoding the frame in full (its scaled decode, a stored thumbnail),
// handed out before the full decode.
#pragma once

#include <cstdint>
#include <functional>

#include "core/image_model.h"

namespace lumora {

// Receives the picture so far (its first frame kept, formatName set) and the number of frames
// the load will try.
using FirstFrameSink = std::function<void(const LoadedImage& image, uint32_t framesToLoad)>;

// While it exists, loads of several frames on this thread hand their first frame to `sink`.
class FirstFrameScope {
public:
    explicit FirstFrameScope(FirstFrameSink sink);
    ~FirstFrameScope();
    FirstFrameScope(const FirstFrameScope&) = delete;
    FirstFrameScope& operator=(const FirstFrameScope&) = delete;

private:
    FirstFrameSink* outer_;
    FirstFrameSink sink_;
};

// Called by a decoder of several frames once the first is kept (nothing happens without a scope,
// or for a load of one frame).
void offerFirstFrame(const LoadedImage& image, uint32_t framesToLoad);

// The view a stand-in is made for, and where it goes (with the frame's own size).
struct StandInRequest {
    int32_t viewWidth = 0;
    int32_t viewHeight = 0;
    std::function<void(Frame&& standIn, int32_t fullWidth, int32_t fullHeight)> sink;
};

// While it exists (with a sink), decoders on this thread that can make a stand-in offer one.
class StandInScope {
public:
    explicit StandInScope(StandInRequest request);
    ~StandInScope();
    StandInScope(const StandInScope&) = delete;
    StandInScope& operator=(const StandInScope&) = delete;

private:
    const StandInRequest* outer_;
    StandInRequest request_;
};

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

// The request of the innermost scope on this thread; null when there is none. A decoder calls
// its sink at most once per load, before decoding frame 0.
const StandInRequest* standInRequest();

}  // namespace lumora
