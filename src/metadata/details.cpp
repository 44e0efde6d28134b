#include "metadata/details.h"

#include "core/text.h"

namespace lumora {

std::wstring formatFileSize(uint64_t bytes) {
    const double size = static_cast<double>(bytes);
    if (size > 1048576.0) return formatWide(L"%.2f MB", size / 1048576.0);
    return formatWide(L"%.1f KB", size / 1024.0);
}

std::vector<std::wstring> buildDetailsLines(const LoadedImage& image, int32_t frameIndex, const FileSizeFn& fileSize) {
    std::vector<std::wstring> lines;
    // Only a backslash separates here: a path written with forward slashes shows whole.
    const size_t slash = image.path.rfind(L'\\');
    lines.push_back(L"File:  " + (slash == std::wstring::npos ? image.path : image.path.substr(slash + 1)));
    uint64_t size = 0;
    if (fileSize && fileSize(image.path, size)) lines.push_back(L"Size:  " + formatFileSize(size));
    lines.push_back(L"Format:  " + image.formatName);
    if (frameIndex >= 0 && static_cast<size_t>(frameIndex) < image.frames.size()) {
        const Frame& frame = image.frames[static_cast<size_t>(frameIndex)];
        lines.push_back(formatWide(L"Dimensions:  %d x %d px", frame.width, frame.height));
    }
    if (image.frames.size() > 1) {
        lines.push_back(L"Frames:  " + std::to_wstring(image.frames.size()) +
                        (image.isAnimation ? L"  (animation)" : L""));
    }
    if (!image.pixelFormatText.empty()) lines.push_back(L"Pixel format:  " + image.pixelFormatText);
    lines.push_back(std::wstring(L"Transparency:  ") + (image.hasTransparency ? L"yes" : L"no"));
    if (!image.colorProfileText.empty()) lines.push_back(L"Color profile:  " + image.colorProfileText);
    if (image.isRawPreview) lines.push_back(L"Note: showing the JPEG preview embedded in the RAW file");
    if (!image.metadataLines.empty()) {
        lines.emplace_back();
        lines.push_back(image.detailsHeading.empty() ? std::wstring(kDefaultDetailsHeading) : image.detailsHeading);
        lines.insert(lines.end(), image.metadataLines.begin(), image.metadataLines.end());
    }
    return lines;
}

}  // namespace lumora
