// Cancelling a load from another thread: the load's context (core/load_context.h) names its
// cancel flag, and the decoders look at it between bands of rows and between frames. A
// decoder that sees it set throws LoadCancelled, which the load turns into a plain "cancelled".
#pragma once

#include <atomic>
#include <exception>

namespace lumora {

struct LoadCancelled : std::exception {
    const char* what() const noexcept override { return "load cancelled"; }
};

// True when the calling thread's load (the cancel flag of its context in use) has been asked to
// stop.
bool loadCancelRequested();
// Throws LoadCancelled when the calling thread's load has been asked to stop.
void throwIfLoadCancelled();

}  // namespace lumora
