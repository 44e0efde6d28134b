#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "core/large_buffer.h"

namespace lumora {

void adviseFilledWhole(void* data, size_t bytes) {
#ifdef MADV_HUGEPAGE
    constexpr size_t kLargePage = size_t{2} << 20;
    if (!data || bytes < 2 * kLargePage) return;
    // Only the pages that lie wholly inside the buffer: the ones it shares belong to others too.
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<uintptr_t>(data);
    const uintptr_t first = (start + page - 1) & ~(page - 1);
    const uintptr_t end = (start + bytes) & ~(page - 1);
    if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);  // a refusal changes nothing
#else
    (void)data;
    (void)bytes;
#endif
}

}  // namespace lumora
