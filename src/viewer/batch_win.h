// The batch conversion's workers, as tests see them.
#pragma once

#include <cstdint>
#include <vector>

namespace lumora {

// Test seam: runs started from now on use exactly this many workers (0: as the machine and the
// memory budget allow). lastBatchWorkerCount: the workers of the latest run;
// lastBatchWorkerThreads: their thread ids, so a test can tell that each one has ended.
void setBatchWorkerOverride(int32_t workers);
int32_t lastBatchWorkerCount();
std::vector<uint32_t> lastBatchWorkerThreads();

}  // namespace lumora
