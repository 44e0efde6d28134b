#include "load/first_frame.h"

namespace lumora {

namespace {

thread_local FirstFrameSink* t_sink = nullptr;

}  // namespace

FirstFrameScope::FirstFrameScope(FirstFrameSink sink) : outer_(t_sink), sink_(std::move(sink)) {
    t_sink = sink_ ? &sink_ : nullptr;
}

FirstFrameScope::~FirstFrameScope() { t_sink = outer_; }

void offerFirstFrame(const LoadedImage& image, uint32_t framesToLoad) {
    if (t_sink && framesToLoad > 1 && image.frames.size() == 1) (*t_sink)(image, framesToLoad);
}

}  // namespace lumora
