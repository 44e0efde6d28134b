// Cancelling a load from another thread: the thread running a load names its cancel flag for the
// load's duration, and the decoders look at it between bands of rows and between frames. A
// decoder that sees it set throws LoadCancelled, which the load turns into a plain "cancelled".
#pragma once

#include <atomic>
#include <exception>

namespace lumora {

struct LoadCancelled : std::exception {
    const char* what() const noexcept override { return "load cancelled"; }
};

// While it exists, loads on this thread are cancelled through `flag` (null: not cancellable).
// Scopes nest; the inner one wins until it ends.
class LoadCancelScope {
public:
    explicit LoadCancelScope(const std::atomic<bool>* flag);
    ~LoadCancelScope();
    LoadCancelScope(const LoadCancelScope&) = delete;
    LoadCancelScope& operator=(const LoadCancelScope&) = delete;

    // The calling thread's flag, or null.
    static const std::atomic<bool>* current();

private:
    const std::atomic<bool>* outer_;
};

// True when the calling thread's load has been asked to stop.
bool loadCancelRequested();
// Throws LoadCancelled when the calling thread's load has been asked to stop.
void throwIfLoadCancelled();

}  // namespace lumora
