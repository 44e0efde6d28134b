/*
 * Builds the text shown about a loaded picture: a short frame-count notice and the full list of
 * details. buildDetailsLines works from the LoadedImage, except for the file size, which it asks
 * of the callback it is given. It hands the numbers to formatFileSize and framesShownDetailsLine
 * and leaves out several lines whose data is missing. Nothing is kept between calls.
 */
#include "metadata/details.h"

#include "core/text.h"

namespace lumora {

std::wstring formatFileSize(uint64_t bytes) {
    const double size = static_cast<double>(bytes);
    // The test is strict, so exactly 1048576 bytes still takes the KB branch; 1572864 bytes give
    // "1.50 MB" and 512 bytes "0.5 KB".
    if (size > 1048576.0) return formatWide(L"%.2f MB", size / 1048576.0);
    return formatWide(L"%.1f KB", size / 1024.0);
}

std::wstring framesShownText(const LoadedImage& image) {
    if (!image.framesLimitedByMemory) return std::wstring();
    const size_t shown = image.frames.size();
    // An unknown total of 0 fails this test as well, so the text never claims "37 of 0".
    if (image.framesInFile > shown)
        return formatWide(L"%zu of %u frames shown", shown, static_cast<unsigned>(image.framesInFile));
    return formatWide(L"%zu frame%ls shown", shown, shown == 1 ? L"" : L"s");
}

std::wstring framesShownDetailsLine(const LoadedImage& image) {
    if (!image.framesLimitedByMemory) return std::wstring();
    const size_t shown = image.frames.size();
    std::wstring count = image.framesInFile > shown
                             ? formatWide(L"%zu of %u", shown, static_cast<unsigned>(image.framesInFile))
                             : std::to_wstring(shown);
    // Whole megabytes, rounded down: a budget below 1048576 bytes gives 0, and the line then names
    // no figure.
    const uint64_t megabytes = image.memoryBudgetBytes / (1024 * 1024);
    return L"Frames shown:  " + count +
           (megabytes ? formatWide(L"  (the memory limit of %llu MB allows no more)", static_cast<unsigned long long>(megabytes))
                      : std::wstring(L"  (the memory limit allows no more)"));
}

std::vector<std::wstring> buildDetailsLines(const LoadedImage& image, int32_t frameIndex, const FileSizeFn& fileSize) {
    std::vector<std::wstring> lines;
    // Only a backslash separates here: a path written with forward slashes shows whole.
    const size_t slash = image.path.rfind(L'\\');
    lines.push_back(L"File:  " + (slash == std::wstring::npos ? image.path : image.path.substr(slash + 1)));
    uint64_t size = 0;
    // An empty std::function would throw when called, so it is tested first; a failed read drops
    // the line.
    if (fileSize && fileSize(image.path, size)) lines.push_back(L"Size:  " + formatFileSize(size));
    lines.push_back(L"Format:  " + image.formatName);
    if (frameIndex >= 0 && static_cast<size_t>(frameIndex) < image.frames.size()) {
        const Frame& frame = image.frames[static_cast<size_t>(frameIndex)];
        // A picture shown reduced to fit the memory limit has its own size here.
        const bool reduced = image.reducedToFit && frameIndex == 0 && image.fullWidth > 0 && image.fullHeight > 0;
        lines.push_back(formatWide(L"Dimensions:  %d x %d px", reduced ? image.fullWidth : frame.width,
                                   reduced ? image.fullHeight : frame.height));
    }
    if (image.frames.size() > 1) {
        lines.push_back(L"Frames:  " + std::to_wstring(image.frames.size()) +
                        (image.isAnimation ? L"  (animation)" : L""));
    }
    // The helper returns an empty string for other pictures, which would show as a blank line
    // without this test.
    if (image.framesLimitedByMemory) lines.push_back(framesShownDetailsLine(image));
    if (!image.pixelFormatText.empty()) lines.push_back(L"Pixel format:  " + image.pixelFormatText);
    lines.push_back(std::wstring(L"Transparency:  ") + (image.hasTransparency ? L"yes" : L"no"));
    if (!image.colorProfileText.empty()) lines.push_back(L"Color profile:  " + image.colorProfileText);
    if (image.isRawPreview) lines.push_back(L"Note: showing the JPEG preview embedded in the RAW file");
    if (!image.metadataLines.empty()) {
        // An empty string makes the blank line that sets the metadata apart.
        lines.emplace_back();
        lines.push_back(image.detailsHeading.empty() ? std::wstring(kDefaultDetailsHeading) : image.detailsHeading);
        lines.insert(lines.end(), image.metadataLines.begin(), image.metadataLines.end());
    }
    return lines;
}

}  // namespace lumora
