/*
 * Multiplies the system's physical page count by its page size, giving 0 when either query fails.
 */
#include <unistd.h>

#include "core/memory_budget.h"

namespace lumora {

uint64_t physicalMemoryBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

}  // namespace lumora
