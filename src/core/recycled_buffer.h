// One pixel buffer of screen size kept between pictures. The scaled picture a viewer draws at
// fit zoom is made anew for every picture, and fresh memory costs a page fault per page on first
// touch (on a loaded system more than the scaling itself); a buffer given back when a picture
// goes serves the next one. Thread-safe: the loaders take, the windows give back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumora {

// Buffers larger than this are never kept.
inline constexpr size_t kMaxRecycledBytes = 64u << 20;

// A buffer of `bytes` bytes (zeroed): the kept one when it is large enough, otherwise a new one.
// Throws std::bad_alloc as a vector does.
std::vector<uint8_t> takeRecycledBuffer(size_t bytes);

// Keeps `buffer` for the next take when it is no larger than kMaxRecycledBytes and larger than
// the one kept; frees it otherwise. `buffer` is left empty either way.
void recycleBuffer(std::vector<uint8_t>& buffer);

}  // namespace lumora
