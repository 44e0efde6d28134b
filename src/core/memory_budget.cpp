#include "core/memory_budget.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/load_cancel.h"
#include "core/load_context.h"

namespace lumora {

namespace {

std::atomic<uint64_t> g_budgetBytes{0};  // 0: the default, computed at first use
std::atomic<uint64_t> g_processCommitted{0};  // what every load of the process keeps
// Loads that hold memory, and those of them waiting for room: while one that holds memory is
// not waiting, it will give memory back by its end; when all are waiting, none ever will.
std::atomic<int32_t> g_holders{0};
std::atomic<int32_t> g_waitingHolders{0};
std::mutex g_givingUp;  // waitForProcessRoom: one load at a time decides to give up
std::atomic<uint64_t> g_processPeak{0};       // the most it held at once since the last reset

struct Injection {
    std::atomic<int> remaining{-1};  // checks to let pass before failing; -1 when not armed
};
Injection g_injections[2];

}  // namespace

uint64_t defaultMemoryBudgetBytes(uint64_t physicalBytes) {
    if (physicalBytes == 0) return kMaxDefaultBudgetBytes;
    return std::max(kMinBudgetBytes, std::min(kMaxDefaultBudgetBytes, physicalBytes / 4));
}

void setMemoryBudgetBytes(uint64_t bytes) {
    g_budgetBytes.store(bytes == 0 ? 0 : std::max(bytes, kMinBudgetBytes), std::memory_order_relaxed);
}

void setMemoryBudgetFromSetting(int32_t megabytes) {
    setMemoryBudgetBytes(megabytes <= 0 ? 0 : static_cast<uint64_t>(megabytes) * kMiB);
}

uint64_t memoryBudgetBytes() {
    const uint64_t set = g_budgetBytes.load(std::memory_order_relaxed);
    if (set != 0) return set;
    static const uint64_t fallback = defaultMemoryBudgetBytes(physicalMemoryBytes());
    return fallback;
}

LoadBudget::LoadBudget() : LoadBudget(currentLoadContext().budgetLimit(), currentLoadContext().maxFrames) {}

LoadBudget::LoadBudget(uint64_t limitBytes) : LoadBudget(limitBytes, currentLoadContext().maxFrames) {}

LoadBudget::LoadBudget(uint64_t limitBytes, uint32_t maxFrames)
    : limit_(limitBytes), maxFrames_(maxFrames < 1 ? 1 : maxFrames), outer_(exchangeLoadBudgetInProgress(this)) {}

LoadBudget::~LoadBudget() {
    forgetCommitted();
    exchangeLoadBudgetInProgress(outer_);
}

void LoadBudget::commit(uint64_t bytes) {
    if (bytes == 0) return;
    if (committed_ == 0) g_holders.fetch_add(1);
    committed_ += bytes;
    const uint64_t held = g_processCommitted.fetch_add(bytes) + bytes;
    uint64_t peak = g_processPeak.load(std::memory_order_relaxed);
    while (held > peak && !g_processPeak.compare_exchange_weak(peak, held)) {
    }
}

void LoadBudget::release(uint64_t bytes) {
    bytes = std::min(bytes, committed_);
    if (bytes == 0) return;
    committed_ -= bytes;
    g_processCommitted.fetch_sub(bytes);
    if (committed_ == 0) g_holders.fetch_sub(1);
}

void LoadBudget::forgetCommitted() { release(committed_); }

uint64_t processCommittedBytes() { return g_processCommitted.load(); }

uint64_t processPeakCommittedBytes() { return g_processPeak.load(); }

void resetProcessPeakCommittedBytes() { g_processPeak.store(g_processCommitted.load()); }

LoadBudget* LoadBudget::current() { return loadBudgetInProgress(); }

bool frameLimitAllows(size_t kept) {
    const LoadBudget* budget = loadBudgetInProgress();
    return !budget || kept < budget->maxFrames();
}

bool budgetAllows(uint64_t bytes) {
    const LoadBudget* budget = loadBudgetInProgress();
    return !budget || budget->fits(bytes);
}

void commitToBudget(uint64_t bytes) {
    if (LoadBudget* budget = loadBudgetInProgress()) budget->commit(bytes);
}

void AllocationFailureSeam::arm(AllocationSite site, int skip) {
    g_injections[static_cast<int>(site)].remaining.store(std::max(skip, 0));
}

void AllocationFailureSeam::disarm() {
    for (Injection& i : g_injections) i.remaining.store(-1);
}

void AllocationFailureSeam::check(AllocationSite site) {
    std::atomic<int>& remaining = g_injections[static_cast<int>(site)].remaining;
    int value = remaining.load(std::memory_order_relaxed);
    while (value >= 0) {
        if (remaining.compare_exchange_weak(value, value - 1)) {
            if (value == 0) throw std::bad_alloc();
            return;
        }
    }
}

namespace {

// Room for `bytes` beside what the process's loads hold. A load in progress waits for it (its
// cancellation still heard) as long as another load that holds memory is still working, and so
// will give memory back; it gives up when every load holding memory waits too (each would wait
// for the others for ever: the one that finds this out ends, and its memory goes to the rest).
void waitForProcessRoom(uint64_t bytes) {
    const LoadBudget* budget = loadBudgetInProgress();
    if (!budget) return;
    const uint64_t limit = memoryBudgetBytes();
    const auto fitsNow = [&] {
        const uint64_t held = g_processCommitted.load();
        return bytes <= limit && held <= limit - bytes;
    };
    if (fitsNow()) return;
    // Nothing of this load's own would ever come back while it waits for itself.
    if (bytes > limit || budget->committed() > limit - bytes) throw MemoryBudgetExceeded();
    const bool holds = budget->committed() > 0;
    struct WaitingHolder {
        bool counted;
        explicit WaitingHolder(bool holds) : counted(holds) {
            if (counted) g_waitingHolders.fetch_add(1);
        }
        ~WaitingHolder() { stopWaiting(); }
        void stopWaiting() {
            if (counted) g_waitingHolders.fetch_sub(1);
            counted = false;
        }
    } waiting(holds);
    while (!fitsNow()) {
        throwIfLoadCancelled();
        {
            // One load at a time finds that all wait, and stops waiting before the next looks:
            // two that found it together would both give up where one was enough.
            // A load that ended meanwhile gave its memory back before it stopped counting as a
            // holder: seen gone, its memory is seen back too.
            const std::lock_guard<std::mutex> lock(g_givingUp);
            if (g_holders.load() <= g_waitingHolders.load()) {
                if (fitsNow()) return;
                waiting.stopWaiting();
                throw MemoryBudgetExceeded();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

void checkAllocation(AllocationSite site, uint64_t bytes) {
    AllocationFailureSeam::check(site);
    if (!budgetAllows(bytes)) throw MemoryBudgetExceeded();
    waitForProcessRoom(bytes);
}

BudgetReservation::BudgetReservation(uint64_t bytes) : budget_(loadBudgetInProgress()), bytes_(bytes) {
    checkAllocation(AllocationSite::WorkingBuffer, bytes);
    if (budget_) budget_->commit(bytes_);
}

BudgetReservation::~BudgetReservation() {
    if (budget_) budget_->release(bytes_);
}

}  // namespace lumora
