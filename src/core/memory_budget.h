// How much memory loading may take, and the allocation checks every decoder goes through: frames
// and working buffers whose size a file decides are checked against the budget of the load in
// progress before they are made. The budget is one for the whole process: every load running at
// once (viewer windows, thumbnails, batch workers, loads abandoned by their window and still
// finishing) draws the frames it keeps from it. A load that would fit alone waits a while for
// the others to give memory back; an allocation that cannot fit throws std::bad_alloc
// (MemoryBudgetExceeded), which the load turns into kNotEnoughMemoryText.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace lumora {

inline constexpr const wchar_t* kNotEnoughMemoryText = L"Not enough memory to open this picture";

inline constexpr uint64_t kMiB = 1024ull * 1024ull;
inline constexpr uint64_t kMaxDefaultBudgetBytes = 2048ull * kMiB;
inline constexpr uint64_t kMinBudgetBytes = 16ull * kMiB;

// The smaller of 2 GiB and a quarter of the physical memory (2 GiB when that is unknown, 0).
uint64_t defaultMemoryBudgetBytes(uint64_t physicalBytes);
// The machine's physical memory in bytes; 0 when the platform does not say.
uint64_t physicalMemoryBytes();

// The budget of every load started from now on, for the whole process. A value of 0 restores
// the default; values below kMinBudgetBytes are raised to it.
void setMemoryBudgetBytes(uint64_t bytes);
// The budget from the settings' "MemoryBudgetMB" value (0 or less: the default).
void setMemoryBudgetFromSetting(int32_t megabytes);
uint64_t memoryBudgetBytes();

// A request that would take the load past its budget.
struct MemoryBudgetExceeded : std::bad_alloc {
    const char* what() const noexcept override { return "memory budget of the picture exceeded"; }
};

// The accounting of one load under the calling thread's context (core/load_context.h), from
// construction to destruction (loads nest: an inner one shares nothing with the outer). Frames
// kept in the picture are committed; a frame or working buffer being made must fit beside what
// is committed.
class LoadBudget {
public:
    // What is not given comes from the context in use: its budget's limit, and its maxFrames
    // (how many frames a load of several may keep at most).
    LoadBudget();
    explicit LoadBudget(uint64_t limitBytes);
    LoadBudget(uint64_t limitBytes, uint32_t maxFrames);
    ~LoadBudget();
    LoadBudget(const LoadBudget&) = delete;
    LoadBudget& operator=(const LoadBudget&) = delete;

    uint64_t limit() const { return limit_; }
    uint32_t maxFrames() const { return maxFrames_; }
    uint64_t committed() const { return committed_; }
    // Within this load's own limit (what the process's other loads hold aside).
    bool fits(uint64_t bytes) const { return bytes <= limit_ && committed_ <= limit_ - bytes; }
    // Adds to this load's and the process's committed bytes; both go back when the load ends.
    void commit(uint64_t bytes);
    void release(uint64_t bytes);
    void forgetCommitted();

    // The load in progress under this thread's context, or null.
    static LoadBudget* current();

private:
    uint64_t limit_;
    uint32_t maxFrames_;
    uint64_t committed_ = 0;
    LoadBudget* outer_;
};

// The bytes every load of the process holds now.
uint64_t processCommittedBytes();
// The most bytes the process's loads held at once since the last reset (frames kept, and the
// reservations of the loads that hold their working memory through BudgetReservation): what a
// test or benchmark compares with the budget.
uint64_t processPeakCommittedBytes();
void resetProcessPeakCommittedBytes();
// A load that would fit alone but not beside the process's other loads waits for them to give
// memory back, as long as one of them is still working (not itself waiting).

// Memory a load's library allocates for itself (decoded planes, float buffers), estimated from
// the header and held against the process's budget for the scope's life; throws like
// checkAllocation when it cannot fit. Without a load in progress it only checks the seam.
class BudgetReservation {
public:
    explicit BudgetReservation(uint64_t bytes);
    ~BudgetReservation();
    BudgetReservation(const BudgetReservation&) = delete;
    BudgetReservation& operator=(const BudgetReservation&) = delete;

private:
    LoadBudget* budget_;
    uint64_t bytes_;
};

// True while the load in progress may keep another frame beside `kept` (its maxFrames).
bool frameLimitAllows(size_t kept);
// True when `bytes` more fit within the budget of the load in progress (always without one).
bool budgetAllows(uint64_t bytes);
// Adds a frame kept in the picture to the load in progress.
void commitToBudget(uint64_t bytes);

// Where a test can make the next allocation fail.
enum class AllocationSite { Frame, WorkingBuffer };

// Tests: the `skip`+1-th check at `site` from now on throws std::bad_alloc once. For the calling
// process; disarm() ends every injection.
struct AllocationFailureSeam {
    static void arm(AllocationSite site, int skip = 0);
    static void disarm();
    // Throws std::bad_alloc when an injection at `site` is due.
    static void check(AllocationSite site);
};

// Every check before a buffer of `bytes` whose size a file decides is made: the seam, then the
// budget of the load in progress. Throws std::bad_alloc (or MemoryBudgetExceeded).
void checkAllocation(AllocationSite site, uint64_t bytes);

// A working buffer of `count` elements after checkAllocation (WorkingBuffer); count * sizeof(T)
// overflowing counts as not fitting.
template <class T>
void allocateWorking(std::vector<T>& buffer, size_t count) {
    if (count > SIZE_MAX / sizeof(T)) throw MemoryBudgetExceeded();
    checkAllocation(AllocationSite::WorkingBuffer, static_cast<uint64_t>(count) * sizeof(T));
    buffer.assign(count, T());
}

}  // namespace lumora
