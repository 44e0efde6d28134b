// The first frame of a picture of several, handed out as soon as it is decoded: a viewer shows
// it while the other frames follow.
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

}  // namespace lumora
