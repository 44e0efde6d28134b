// One load's limits and channels, in one record the caller fills and hands to the route: how the
// load is cancelled, how many frames it keeps, the memory it may take, whether it may decode a
// picture smaller to fit, and where a viewer's early pictures go (the first frame of several, a
// stand-in of frame 0). The route puts the record in use on its thread for the load's duration;
// the decoders, whose signatures and libraries' callbacks know nothing of it, read it through
// currentLoadContext().
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "core/image_model.h"

namespace lumora {

class LoadBudget;

// Receives the picture so far (its first frame kept, formatName set) and the number of frames
// the load will try.
using FirstFrameSink = std::function<void(const LoadedImage& image, uint32_t framesToLoad)>;

// The view a stand-in is made for, and where it goes (with the frame's own size).
struct StandInRequest {
    int32_t viewWidth = 0;
    int32_t viewHeight = 0;
    std::function<void(Frame&& standIn, int32_t fullWidth, int32_t fullHeight)> sink;
};

struct LoadContext {
    // Set by another thread to stop the load; the decoders look at it between bands of rows and
    // between frames (null: not cancellable).
    const std::atomic<bool>* cancel = nullptr;
    // The most frames a load of several keeps: a caller that uses only the first frame (batch
    // conversion, thumbnails) has the others neither decoded nor composed.
    uint32_t maxFrames = UINT32_MAX;
    // The budget of the load in bytes; 0: the process's budget when the load starts
    // (memoryBudgetBytes(), which the settings may change between loads).
    uint64_t budgetBytes = 0;
    // Never decode smaller: a picture whose full frame does not fit fails (the batch conversion
    // and the command-line tool write pictures at their own size or not at all).
    bool fullSizeOnly = false;
    // A load of several frames hands its first here as soon as it is kept (empty: nowhere).
    FirstFrameSink firstFrame;
    // A decoder that can make frame 0 smaller without decoding it in full offers it here first
    // (no sink: not asked).
    StandInRequest standIn;

    // budgetBytes, or the process's budget now.
    uint64_t budgetLimit() const;
};

// The context the decoders on this thread use: the innermost one in use, or the thread's default
// (not cancellable, no limit on frames, the process's budget, no sinks).
const LoadContext& currentLoadContext();

// While it exists, `context` is the one the decoders on this thread use, and no load is in
// progress under it yet (a load started under it shares nothing with the outer one's). On exit
// the outer context, and the outer load's accounting, are put back. `context` outlives it.
class LoadContextInUse {
public:
    explicit LoadContextInUse(const LoadContext& context);
    ~LoadContextInUse();
    LoadContextInUse(const LoadContextInUse&) = delete;
    LoadContextInUse& operator=(const LoadContextInUse&) = delete;

private:
    const LoadContext* outerContext_;
    LoadBudget* outerBudget_;
};

// The accounting of the load in progress under the current context (core/memory_budget.h), or
// null; and LoadBudget's own way in and out of that place (returns the one it replaces).
LoadBudget* loadBudgetInProgress();
LoadBudget* exchangeLoadBudgetInProgress(LoadBudget* budget);

}  // namespace lumora
