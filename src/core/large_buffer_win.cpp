#include "core/large_buffer.h"

namespace lumora {

// Large pages on Windows need a privilege that a plugin's host does not hold: nothing to advise.
void adviseFilledWhole(void*, size_t) {}

}  // namespace lumora
