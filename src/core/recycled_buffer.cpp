/*
 * Keeps one spare vector behind a mutex: takeRecycledBuffer swaps it out when its capacity
 * suffices, and recycleBuffer swaps a larger one in.
 */
#include "core/recycled_buffer.h"

#include <mutex>
#include <utility>

namespace lumora {

namespace {

std::mutex g_mutex;
std::vector<uint8_t> g_kept;  // guarded by g_mutex

}  // namespace

std::vector<uint8_t> takeRecycledBuffer(size_t bytes) {
    std::vector<uint8_t> buffer;
    {
        const std::lock_guard<std::mutex> lock(g_mutex);
        if (g_kept.capacity() >= bytes) buffer.swap(g_kept);
    }
    buffer.assign(bytes, 0);
    return buffer;
}

void recycleBuffer(std::vector<uint8_t>& buffer) {
    std::vector<uint8_t> old = std::move(buffer);
    buffer = std::vector<uint8_t>();
    if (old.capacity() == 0 || old.capacity() > kMaxRecycledBytes) return;
    const std::lock_guard<std::mutex> lock(g_mutex);
    // Declared before the lock, old is destroyed after it, so displaced memory is freed with the
    // mutex released.
    if (old.capacity() > g_kept.capacity()) g_kept.swap(old);
}

}  // namespace lumora
