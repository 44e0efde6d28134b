// Batch conversion of a folder: which files take part, and the worker's loop over them. The
// loop is portable; the thread, the COM apartment and the messages are the Windows layer's.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/image_model.h"
#include "core/load_context.h"
#include "core/view_transform.h"

namespace lumora {

// Files of one folder level, not sorted (the order the file system gives): every entry that is
// not a folder and whose extension is in the picture or camera RAW table. Archives do not count.
bool isBatchSource(const std::wstring& fileName);

// The counters the worker shares with the GUI thread.
struct BatchCounters {
    std::atomic<bool>& cancel;
    std::atomic<int32_t>& done;
    std::atomic<int32_t>& failed;
};

// What the worker needs of the platform: the loader (which loads under the context it is given),
// the encoder and a way to tell the window.
struct BatchServices {
    std::function<bool(const std::wstring& path, bool colorManagement, const LoadContext& context, LoadedImage& image,
                       std::wstring& error)>
        load;
    std::function<bool(const Frame& frame, ViewTransform transform, const std::wstring& target, int32_t format,
                       std::wstring& error)>
        encode;
    std::function<void()> progress;  // after each file
};

// The worker's own copies, taken at start.
struct BatchJob {
    std::vector<std::wstring> sources;
    std::wstring outputFolder;
    int32_t format = 1;
    std::wstring extension;  // with its dot
    bool colorManagement = true;
};

// The sources that write the same target (the same stem, letter case aside, as the file system
// sees it) form one group, in list order, so that one worker converts them one after another and
// the last one's file is left, as in a run with one worker. Groups come in the order of their
// first source.
std::vector<std::vector<size_t>> batchGroups(const BatchJob& job);

// The work the workers share: they take groups by an atomic index.
struct BatchQueue {
    std::vector<std::vector<size_t>> groups;
    std::atomic<size_t> next{0};
};

// One worker: takes groups until none is left or the run is cancelled, and converts each file:
// its first frame, upright by its orientation, into the output folder under its own stem. Counts
// every file in `done` and each one that cannot be loaded or written in `failed`. The cancel flag
// is read before each file, so a worker stops after the file in hand.
void runBatchWorker(const BatchJob& job, BatchQueue& queue, BatchCounters counters, const BatchServices& services);

// The whole run on the calling thread, the files in list order.
void runBatch(const BatchJob& job, BatchCounters counters, const BatchServices& services);

// How many workers a run gets: one per logical processor (at least 1), no more than there are
// groups, and no more than the memory budget holds pictures as large as the largest source may
// decode to (kBatchBytesPerFileByte times its size, at least kBatchMinPictureBytes): fewer when
// one more would not fit beside the others.
inline constexpr uint64_t kBatchBytesPerFileByte = 48;
inline constexpr uint64_t kBatchMinPictureBytes = 64ull << 20;
int32_t batchWorkerCount(int32_t logicalProcessors, size_t groupCount, uint64_t memoryBudget, uint64_t largestFileBytes);

}  // namespace lumora
