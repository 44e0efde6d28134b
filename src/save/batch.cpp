/*
 * Converts a list of picture files into one output folder. batchGroups collects sources that share
 * a target, runBatchWorker draws whole groups through the atomic index in BatchQueue, and runBatch
 * walks the plain list without groups. Both loops hand each file to convertOne, which turns a
 * failure or exception into a count, so one bad file does not end the run.
 */
#include "save/batch.h"

#include <algorithm>
#include <cwctype>
#include <map>

#include "core/formats.h"
#include "core/text.h"
#include "core/view_transform.h"
#include "core/load_context.h"
#include "load/dispatcher.h"

namespace lumora {

bool isBatchSource(const std::wstring& fileName) {
    return isPictureExtension(fileExtension(fileName));
}

namespace {

// Only the stem of the source survives, so a.png and a.bmp both become a.jpg in the output folder
// when the extension is ".jpg". batchGroups relies on this function to find such clashes.
std::wstring targetOf(const BatchJob& job, const std::wstring& source) {
    return job.outputFolder + L"\\" + stemOf(source) + job.extension;
}

void convertOne(const BatchJob& job, const std::wstring& source, BatchCounters counters,
                const BatchServices& services) {
    bool written = false;
    try {
        LoadedImage image;
        std::wstring error;
        // Only the first frame is written, at the picture's own size (one too large for the
        // budget counts as failed rather than being written reduced); the run's cancel stops it.
        LoadContext context;
        context.cancel = &counters.cancel;
        context.maxFrames = 1;
        context.fullSizeOnly = true;
        const bool loaded = services.load(source, job.colorManagement, context, image, error);
        if (loaded && !image.frames.empty())
            written = services.encode(image.frames.front(), transformFromExif(static_cast<int32_t>(image.orientation)),
                                      targetOf(job, source), job.format, error);
    } catch (...) {
        written = false;  // out of memory for this file: counted as failed, the run goes on
    }
    // Failed is raised before done, so a reader that sees the last file in done also finds its
    // failure counted. The progress call follows both.
    if (!written) counters.failed.fetch_add(1);
    counters.done.fetch_add(1);
    if (services.progress) services.progress();
}

}  // namespace

std::vector<std::vector<size_t>> batchGroups(const BatchJob& job) {
    std::vector<std::vector<size_t>> groups;
    std::map<std::wstring, size_t> groupOfTarget;
    for (size_t i = 0; i < job.sources.size(); ++i) {
        std::wstring key = targetOf(job, job.sources[i]);
        // Only the key is folded to lower case; convertOne builds the target again with the
        // letters of the source.
        for (wchar_t& c : key) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
        // groups.size() is the index the new group is about to get, and a known key keeps its old
        // one. Sources a.png, b.png, A.bmp give the groups {0, 2} and {1}.
        const auto [it, added] = groupOfTarget.emplace(std::move(key), groups.size());
        if (added) groups.emplace_back();
        groups[it->second].push_back(i);
    }
    return groups;
}

void runBatchWorker(const BatchJob& job, BatchQueue& queue, BatchCounters counters, const BatchServices& services) {
    while (!counters.cancel.load()) {
        // Each worker gets a different index from fetch_add. The counter runs past the end, once
        // for each worker that finds nothing left.
        const size_t g = queue.next.fetch_add(1);
        if (g >= queue.groups.size()) break;
        for (const size_t i : queue.groups[g]) {
            if (counters.cancel.load()) return;
            convertOne(job, job.sources[i], counters, services);
        }
    }
}

void runBatch(const BatchJob& job, BatchCounters counters, const BatchServices& services) {
    for (const std::wstring& source : job.sources) {
        if (counters.cancel.load()) break;
        convertOne(job, source, counters, services);
    }
}

int32_t batchWorkerCount(int32_t logicalProcessors, size_t groupCount, uint64_t memoryBudget, uint64_t largestFileBytes) {
    // Raised to 1 before the cast, because a negative count would turn into a huge unsigned one.
    uint64_t count = static_cast<uint64_t>(std::max(logicalProcessors, 1));
    count = std::min<uint64_t>(count, std::max<size_t>(groupCount, 1));
    // The division tests for overflow before multiplying. With a budget of 1 GiB and a largest
    // file of 10 MiB, a picture is put at 480 MiB, which allows 2 workers; a budget below one
    // picture still gives 1.
    const uint64_t perPicture = std::max(kBatchMinPictureBytes, largestFileBytes > UINT64_MAX / kBatchBytesPerFileByte
                                                                    ? UINT64_MAX
                                                                    : largestFileBytes * kBatchBytesPerFileByte);
    count = std::min(count, std::max<uint64_t>(memoryBudget / perPicture, 1));
    return static_cast<int32_t>(count);
}

}  // namespace lumora
