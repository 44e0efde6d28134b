// Buffers the size of a whole picture or file, about to be filled from start to end.
#pragma once

#include <cstddef>

namespace lumora {

// Tells the platform that the `bytes` at `data` (not touched yet) will all be written soon, so
// that it may back them with large pages: a 100 MB frame then costs a few hundred page faults on
// first touch instead of tens of thousands. Only a hint; small buffers are left alone.
void adviseFilledWhole(void* data, size_t bytes);

}  // namespace lumora
