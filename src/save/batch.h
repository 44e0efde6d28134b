// Batch conversion of a folder: which files take part, and the worker's loop over them. The
// loop is portable; the thread, the COM apartment and the messages are the Windows layer's.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/image_model.h"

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

// What the worker needs of the platform: the loader, the encoder and a way to tell the window.
struct BatchServices {
    std::function<bool(const std::wstring& path, bool colorManagement, LoadedImage& image, std::wstring& error)> load;
    std::function<bool(const Frame& frame, int transform, const std::wstring& target, int32_t format,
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

// Converts the files in order until done or cancelled: each file's first frame, upright by its
// orientation, into the output folder under its own stem. Counts every file in `done` and each
// one that cannot be loaded or written in `failed`.
void runBatch(const BatchJob& job, BatchCounters counters, const BatchServices& services);

}  // namespace lumora
