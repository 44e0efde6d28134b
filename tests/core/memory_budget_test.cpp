// The memory budget: its default, the checks inside a load, the allocation-failure seam, and the
// one budget that every load of the process draws from at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "core/load_cancel.h"
#include "core/load_context.h"
#include "core/memory_budget.h"

using namespace lumora;

namespace {

// The process-wide budget set for one test, the default restored after it.
struct BudgetSetting {
    explicit BudgetSetting(uint64_t bytes) { setMemoryBudgetBytes(bytes); }
    ~BudgetSetting() { setMemoryBudgetBytes(0); }
};

}  // namespace

TEST(MemoryBudget, DefaultIsTheSmallerOfTwoGibAndAQuarterOfPhysicalMemory) {
    const struct {
        uint64_t physical, budget;
    } cases[] = {
        {0, 2048 * kMiB},                    // unknown
        {4096 * kMiB, 1024 * kMiB},          // a quarter
        {8192 * kMiB, 2048 * kMiB},          // exactly the cap
        {64ull * 1024 * kMiB, 2048 * kMiB},  // capped
        {32 * kMiB, kMinBudgetBytes},        // never below the floor
    };
    for (const auto& c : cases) EXPECT_EQ(defaultMemoryBudgetBytes(c.physical), c.budget) << c.physical;
    EXPECT_EQ(memoryBudgetBytes(), defaultMemoryBudgetBytes(physicalMemoryBytes()));
    setMemoryBudgetFromSetting(300);
    EXPECT_EQ(memoryBudgetBytes(), 300 * kMiB);
    setMemoryBudgetFromSetting(1);
    EXPECT_EQ(memoryBudgetBytes(), kMinBudgetBytes);
    setMemoryBudgetFromSetting(0);
    EXPECT_EQ(memoryBudgetBytes(), defaultMemoryBudgetBytes(physicalMemoryBytes()));
}

TEST(MemoryBudget, ChecksApplyOnlyInsideALoadAndNestedLoadsKeepTheirOwn) {
    EXPECT_TRUE(budgetAllows(UINT64_MAX));  // no load in progress
    {
        LoadBudget outer(100);
        EXPECT_TRUE(budgetAllows(100));
        EXPECT_FALSE(budgetAllows(101));
        commitToBudget(60);
        EXPECT_TRUE(budgetAllows(40));
        EXPECT_FALSE(budgetAllows(41));
        {
            LoadBudget inner(1000);
            EXPECT_TRUE(budgetAllows(1000));
        }
        EXPECT_FALSE(budgetAllows(41));
        EXPECT_THROW(checkAllocation(AllocationSite::Frame, 41), MemoryBudgetExceeded);
        std::vector<uint64_t> huge;
        EXPECT_THROW(allocateWorking(huge, SIZE_MAX / 4), std::bad_alloc);  // the size overflows
    }
    EXPECT_TRUE(budgetAllows(UINT64_MAX));
}

TEST(MemoryBudget, SeamFailsTheChosenCheckOnce) {
    AllocationFailureSeam::arm(AllocationSite::WorkingBuffer, 1);
    EXPECT_NO_THROW(AllocationFailureSeam::check(AllocationSite::Frame));  // other site
    EXPECT_NO_THROW(AllocationFailureSeam::check(AllocationSite::WorkingBuffer));  // skipped
    EXPECT_THROW(AllocationFailureSeam::check(AllocationSite::WorkingBuffer), std::bad_alloc);
    EXPECT_NO_THROW(AllocationFailureSeam::check(AllocationSite::WorkingBuffer));  // once only
    AllocationFailureSeam::disarm();
}

// Two loads at once share the process's budget: what one keeps, the other cannot take, and it
// comes back when the first load ends.
TEST(MemoryBudget, LoadsOnSeveralThreadsDrawFromOneBudget) {
    const BudgetSetting setting(64 * kMiB);
    ASSERT_EQ(processCommittedBytes(), 0u);
    std::atomic<bool> firstHolds{false}, secondDone{false}, release{false};
    std::atomic<int> secondOutcome{-1};  // 0 refused, 1 fitted
    std::thread first([&] {
        LoadBudget budget;
        checkAllocation(AllocationSite::Frame, 48 * kMiB);
        commitToBudget(48 * kMiB);
        firstHolds = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!firstHolds) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(processCommittedBytes(), 48 * kMiB);
    std::thread second([&] {
        LoadBudget budget;  // alone it would fit: 32 MiB of 64
        EXPECT_TRUE(budget.fits(32 * kMiB));
        try {
            checkAllocation(AllocationSite::Frame, 32 * kMiB);  // waits for the first to give memory back
            commitToBudget(32 * kMiB);
            secondOutcome = 1;
        } catch (const MemoryBudgetExceeded&) {
            secondOutcome = 0;
        }
        secondDone = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(secondDone) << "the second load took memory the first one holds";
    release = true;
    first.join();
    second.join();
    EXPECT_EQ(secondOutcome.load(), 1);
    EXPECT_EQ(processCommittedBytes(), 0u) << "every load gives its memory back when it ends";
}

// A load that waits for room hears its cancellation, and one that cannot fit even alone does not
// wait at all.
TEST(MemoryBudget, WaitingForRoomEndsOnCancelOrWhenItCannotFitAlone) {
    const BudgetSetting setting(64 * kMiB);
    LoadBudget holder;
    commitToBudget(60 * kMiB);
    std::atomic<bool> cancel{false};
    std::atomic<int> outcome{-1};  // 1 cancelled, 2 refused
    std::thread waiter([&] {
        LoadContext context;
        context.cancel = &cancel;
        const LoadContextInUse inUse(context);
        LoadBudget budget;
        try {
            checkAllocation(AllocationSite::WorkingBuffer, 16 * kMiB);
            outcome = 0;
        } catch (const LoadCancelled&) {
            outcome = 1;
        } catch (const MemoryBudgetExceeded&) {
            outcome = 2;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(outcome.load(), -1);
    cancel = true;
    waiter.join();
    EXPECT_EQ(outcome.load(), 1);
    {
        LoadBudget alone;
        const auto before = std::chrono::steady_clock::now();
        EXPECT_THROW(checkAllocation(AllocationSite::Frame, 65 * kMiB), MemoryBudgetExceeded);
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5)) << "it did not wait";
    }
    holder.forgetCommitted();
    EXPECT_EQ(processCommittedBytes(), 0u);
}

// Two loads that each hold memory and each wait for the other's would wait for ever: the one that
// finds every holder waiting gives up, and its memory lets the other go on.
TEST(MemoryBudget, LoadsThatAllWaitForEachOtherDoNotWaitForEver) {
    const BudgetSetting setting(64 * kMiB);
    std::atomic<int> holding{0};
    std::atomic<int> fitted{0}, refused{0};
    const auto load = [&](int delayMs) {
        LoadBudget budget;
        commitToBudget(30 * kMiB);
        ++holding;
        while (holding < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        try {
            checkAllocation(AllocationSite::Frame, 20 * kMiB);  // 30 + 30 + 20 > 64
            commitToBudget(20 * kMiB);
            ++fitted;
        } catch (const MemoryBudgetExceeded&) {
            ++refused;
        }
    };
    std::thread first(load, 0), second(load, 100);
    first.join();
    second.join();
    EXPECT_EQ(fitted.load(), 1);
    EXPECT_EQ(refused.load(), 1);
    EXPECT_EQ(processCommittedBytes(), 0u);
}

// What a library allocates for itself is held for the reservation's life only.
TEST(MemoryBudget, ReservationsHoldTheirBytesForTheirScope) {
    const BudgetSetting setting(64 * kMiB);
    {
        LoadBudget budget;
        {
            const BudgetReservation planes(40 * kMiB);
            EXPECT_EQ(processCommittedBytes(), 40 * kMiB);
            EXPECT_FALSE(budget.fits(30 * kMiB));
        }
        EXPECT_EQ(processCommittedBytes(), 0u);
        EXPECT_THROW(BudgetReservation(100 * kMiB), MemoryBudgetExceeded);
        EXPECT_EQ(processCommittedBytes(), 0u);
    }
    // Outside a load a reservation only passes the seam.
    AllocationFailureSeam::arm(AllocationSite::WorkingBuffer);
    EXPECT_THROW(BudgetReservation(1), std::bad_alloc);
    AllocationFailureSeam::disarm();
    EXPECT_NO_THROW(BudgetReservation(1));
    EXPECT_EQ(processCommittedBytes(), 0u);
}
