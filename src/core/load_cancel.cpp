#include "core/load_cancel.h"

namespace lumora {

namespace {

thread_local const std::atomic<bool>* t_cancel = nullptr;

}  // namespace

LoadCancelScope::LoadCancelScope(const std::atomic<bool>* flag) : outer_(t_cancel) { t_cancel = flag; }

LoadCancelScope::~LoadCancelScope() { t_cancel = outer_; }

const std::atomic<bool>* LoadCancelScope::current() { return t_cancel; }

bool loadCancelRequested() { return t_cancel && t_cancel->load(std::memory_order_relaxed); }

void throwIfLoadCancelled() {
    if (loadCancelRequested()) throw LoadCancelled();
}

}  // namespace lumora
