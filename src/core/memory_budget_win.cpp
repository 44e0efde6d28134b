/*
 * Reads the total physical memory from GlobalMemoryStatusEx, giving 0 when the call fails.
 */
#include <windows.h>

#include "core/memory_budget.h"

namespace lumora {

uint64_t physicalMemoryBytes() {
    MEMORYSTATUSEX status{};
    // The call requires dwLength to be set beforehand.
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status)) return 0;
    return status.ullTotalPhys;
}

}  // namespace lumora
