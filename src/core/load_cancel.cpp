/*
 * Reads the cancel flag named by the thread's current load context; without a flag, nothing is
 * cancelled.
 */
#include "core/load_cancel.h"

#include "core/load_context.h"

namespace lumora {

bool loadCancelRequested() {
    const std::atomic<bool>* flag = currentLoadContext().cancel;
    return flag && flag->load(std::memory_order_relaxed);
}

void throwIfLoadCancelled() {
    if (loadCancelRequested()) throw LoadCancelled();
}

}  // namespace lumora
