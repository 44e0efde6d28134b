#include "save/batch.h"

#include <algorithm>

#include "core/formats.h"
#include "core/text.h"
#include "core/view_transform.h"
#include "load/dispatcher.h"
#include "core/memory_budget.h"

namespace lumora {

bool isBatchSource(const std::wstring& fileName) {
    const std::wstring ext = fileExtension(fileName);
    if (ext.empty()) return false;
    const auto& pictures = pictureExtensions();
    return std::find(pictures.begin(), pictures.end(), ext) != pictures.end() || isRawExtension(ext);
}

void runBatch(const BatchJob& job, BatchCounters counters, const BatchServices& services) {
    for (const std::wstring& source : job.sources) {
        if (counters.cancel.load()) break;
        bool written = false;
        try {
            LoadedImage image;
            std::wstring error;
            bool loaded;
            {
                FrameLimit firstOnly(1);  // only the first frame is written
                loaded = services.load(source, job.colorManagement, image, error);
            }
            if (loaded && !image.frames.empty()) {
                const std::wstring target = job.outputFolder + L"\\" + stemOf(source) + job.extension;
                written = services.encode(image.frames.front(), transformFromExif(static_cast<int32_t>(image.orientation)),
                                          target, job.format, error);
            }
        } catch (...) {
            written = false;  // out of memory for this file: counted as failed, the run goes on
        }
        if (!written) counters.failed.fetch_add(1);
        counters.done.fetch_add(1);
        if (services.progress) services.progress();
    }
}

}  // namespace lumora
