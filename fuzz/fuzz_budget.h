// Every fuzz target runs its input as the loader runs a file: inside a load's memory budget, with
// std::bad_alloc (the budget's refusal among them) ending the input as a failed load does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "core/memory_budget.h"

namespace lumora {

// Half of libFuzzer's default 2 GB memory limit, leaving room for the sanitizers' own.
inline constexpr uint64_t kFuzzBudgetBytes = 1024ull * 1024 * 1024;

inline int fuzzWithinBudget(int (*fuzzOne)(const uint8_t*, size_t), const uint8_t* data, size_t size) {
    LoadBudget budget(kFuzzBudgetBytes);
    try {
        return fuzzOne(data, size);
    } catch (const std::bad_alloc&) {
        return 0;  // the load fails with its memory text
    }
}

}  // namespace lumora
