/*
 * Builds the wording and the target names for saving, frame extraction and batch conversion purely
 * from its arguments: nothing here touches the disk, shows a window or keeps state. Frame indexes
 * come in counted from zero and appear in names counted from one.
 */
#include "save/save_texts.h"

#include <algorithm>

#include "core/text.h"
#include "save/encode_rules.h"

namespace lumora {

std::wstring overwriteQuestion(const std::wstring& fileName) {
    return L"Overwrite " + fileName + L" with the transformed image?\nJPEG files are transformed losslessly.";
}

std::wstring edgeDescription(const JpegEdgeInfo& edge) {
    // With dropX = 4 and dropY = 0 the answer is "left/right edge"; the last line also covers the
    // case where both are zero.
    if (edge.dropX != 0 && edge.dropY != 0) return L"right and bottom edges";
    if (edge.dropX != 0) return L"left/right edge";
    return L"top/bottom edge";
}

std::wstring edgePromptText(const JpegEdgeInfo& edge) {
    // Held in a local so that the pointer given to formatWide stays valid during the call.
    const std::wstring edges = edgeDescription(edge);
    // One number stands for both edges, the larger: drops of 3 and 7 px are shown as 7. The
    // quality is fixed text, so it must be kept in step with the encoder setting by hand.
    return formatWide(L"The image size is not a multiple of the JPEG block size (%d x %d px), so a pixel-exact "
                      L"transform has to drop %d px at the %ls.\n\nYes - lossless, crop the partial edge blocks\n"
                      L"No - re-encode the whole image (quality 95, NOT lossless)\nCancel - do nothing",
                      edge.blockWidth, edge.blockHeight, static_cast<int>(std::max(edge.dropX, edge.dropY)),
                      edges.c_str());
}

std::wstring sameFormatTarget(const std::wstring& target, const std::wstring& sourceExtension) {
    // Only the name is searched, so a dot in a folder does not count: "C:\a.b\pic" with "jpg"
    // becomes "C:\a.b\pic.jpg". The extension is expected without its dot.
    if (fileNameOf(target).find(L'.') != std::wstring::npos) return target;
    return target + L"." + sourceExtension;
}

std::wstring frameExtractionPath(const std::wstring& folder, const std::wstring& stem, int32_t frameIndex) {
    // Three digits are a minimum: index 6 gives 007 and index 999 gives 1000. No extension is
    // added here.
    return folder + L"\\" + stem + formatWide(L"_frame%03d", frameIndex + 1);
}

std::wstring framesFolder(const std::wstring& folder, const std::wstring& stem) {
    return folder + L"\\" + stem + L"_frames";
}

std::wstring framesFolderFile(const std::wstring& framesFolderPath, const std::wstring& stem, int32_t frameIndex) {
    return framesFolderPath + L"\\" + stem + formatWide(L"_%03d.png", frameIndex + 1);
}

std::wstring extractAllQuestion(size_t frameCount, const std::wstring& outFolder) {
    return L"Extract " + std::to_wstring(frameCount) + L" frames as PNG into:\n" + outFolder;
}

std::wstring extractedText(int32_t written, const std::wstring& outFolder) {
    return L"Extracted " + std::to_wstring(written) + L" frames to " + outFolder;
}

std::wstring extractionCancelledText(int32_t written, int32_t total, const std::wstring& outFolder) {
    return L"Extraction cancelled: " + std::to_wstring(written) + L" of " + std::to_wstring(total) +
           L" frames written to " + outFolder;
}

std::wstring savingText(int32_t framesDone, int32_t frameCount) {
    // A count of zero or one gets the short text, since progress by frames would say nothing.
    if (frameCount <= 1) return L"Saving...";
    return L"Saving... " + std::to_wstring(framesDone) + L" of " + std::to_wstring(frameCount) + L" frames";
}

std::wstring batchFolderFor(const std::wstring& folder, int32_t format) {
    // The + 1 skips the first character of the extension, so ".png" leads to "converted_png"; the
    // extension must therefore never be empty.
    return folder + L"\\converted_" + std::wstring(extensionFor(format) + 1);
}

std::wstring batchQuestion(size_t fileCount, const std::wstring& folder, int32_t format, const std::wstring& outFolder) {
    return L"Convert " + std::to_wstring(fileCount) + L" image(s) from\n" + folder + L"\nto " +
           std::wstring(extensionFor(format) + 1) + L" files in the folder:\n" + outFolder +
           L"\n\nOriginals are not changed.";
}

std::wstring batchProgressText(int32_t done, int32_t total) {
    return L"Converting... " + std::to_wstring(done) + L"/" + std::to_wstring(total);
}

std::wstring batchSummaryText(int32_t done, int32_t failed, int32_t total, const std::wstring& outFolder) {
    // Failed files are included in done, so they are subtracted: done 10, failed 2 and total 12
    // read "Converted 8 of 12 files", followed by "(2 failed)".
    std::wstring text = L"Converted " + std::to_wstring(done - failed) + L" of " + std::to_wstring(total) +
                        L" files into " + outFolder;
    if (failed != 0) text += L"  (" + std::to_wstring(failed) + L" failed)";
    return text;
}

}  // namespace lumora
