#include "save/batch.h"

#include <algorithm>

#include "core/formats.h"
#include "core/text.h"
#include "core/view_transform.h"
#include "load/dispatcher.h"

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
        LoadedImage image;
        std::wstring error;
        if (services.load(source, job.colorManagement, image, error)) {
            const std::wstring target = job.outputFolder + L"\\" + stemOf(source) + job.extension;
            if (!services.encode(image.frames.front(), transformFromExif(static_cast<int32_t>(image.orientation)), target,
                                 job.format, error))
                counters.failed.fetch_add(1);
        } else {
            counters.failed.fetch_add(1);
        }
        counters.done.fetch_add(1);
        if (services.progress) services.progress();
    }
}

}  // namespace lumora
