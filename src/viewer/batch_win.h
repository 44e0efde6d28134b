// The batch conversion's workers, as tests see them.
#pragma once

#include <cstdint>

namespace lumora {

// Test seam: runs started from now on use exactly this many workers (0: as the machine and the
// memory budget allow). lastBatchWorkerCount: the workers of the latest run.
void setBatchWorkerOverride(int32_t workers);
int32_t lastBatchWorkerCount();

}  // namespace lumora
