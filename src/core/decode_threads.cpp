/*
 * Holds the decode thread limit and the list of active records in thread-local variables. Each
 * scope object saves the previous value when built and restores it when destroyed, so scopes must
 * end in reverse order on the thread that began them.
 */
#include "core/decode_threads.h"

#include <algorithm>
#include <thread>

namespace lumora {

namespace {

thread_local unsigned t_threads = 0;  // 0: no scope
thread_local DecodeThreadsRecord* t_record = nullptr;

}  // namespace

// hardware_concurrency() may return 0 when the count is unknown; the lower bound makes that 1.
unsigned machineDecodeThreads() { return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxDecodeThreads); }

DecodeThreads::DecodeThreads(unsigned maxThreads) : outer_(t_threads) {
    t_threads = std::clamp(maxThreads, 1u, kMaxDecodeThreads);
}

DecodeThreads::~DecodeThreads() { t_threads = outer_; }

unsigned DecodeThreads::current() { return t_threads != 0 ? t_threads : machineDecodeThreads(); }

DecodeThreadsRecord::DecodeThreadsRecord() : outer_(t_record) { t_record = this; }

DecodeThreadsRecord::~DecodeThreadsRecord() { t_record = outer_; }

void noteDecodeThreads(unsigned threads) {
    // Enclosing records are updated too, so an outer one also covers what its inner ones saw.
    for (DecodeThreadsRecord* r = t_record; r; r = r->outer_) r->most_ = std::max(r->most_, threads);
}

}  // namespace lumora
