// The texts and target names of the save, extraction and batch commands, built portably so the
// exact wording is tested natively.
#pragma once

#include <cstdint>
#include <string>

#include "save/lossless_jpeg.h"

namespace lumora {

inline constexpr const wchar_t* kCancelled = L"Cancelled";  // a choice of the user; never shown
inline constexpr const wchar_t* kAppTitle = L"Lumora";
inline constexpr const wchar_t* kEdgePromptTitle = L"Lumora - lossless JPEG";
inline constexpr const wchar_t* kBatchTitle = L"Lumora - batch conversion";
inline constexpr const wchar_t* kNothingToSave = L"Nothing to save - rotate or flip the image first";
inline constexpr const wchar_t* kCannotRewriteOwnFormat =
    L"This file cannot be rewritten in its own format (RAW preview, archive page, animation or unsupported "
    L"encoder).\nUse Save As (Ctrl+Shift+S).";

// "Overwrite NAME with the transformed image?\nJPEG files are transformed losslessly."
std::wstring overwriteQuestion(const std::wstring& fileName);

// Which edges a trimmed transform drops: "right and bottom edges", "left/right edge" or
// "top/bottom edge".
std::wstring edgeDescription(const JpegEdgeInfo& edge);
// The question asked when a JPEG cannot be transformed pixel-exactly.
std::wstring edgePromptText(const JpegEdgeInfo& edge);

// Save As with the same-format entry: the source's extension is added when the chosen file name
// has no '.'.
std::wstring sameFormatTarget(const std::wstring& target, const std::wstring& sourceExtension);

// Frame extraction: FOLDER\STEM_frame007 for the current frame (index 6), FOLDER\STEM_frames for
// all frames and FOLDER\STEM_frames\STEM_012.png for frame index 11 in it.
std::wstring frameExtractionPath(const std::wstring& folder, const std::wstring& stem, int32_t frameIndex);
std::wstring framesFolder(const std::wstring& folder, const std::wstring& stem);
std::wstring framesFolderFile(const std::wstring& framesFolderPath, const std::wstring& stem, int32_t frameIndex);
std::wstring extractAllQuestion(size_t frameCount, const std::wstring& outFolder);
// "Extracted 12 frames to FOLDER"; after Esc, "Extraction cancelled: 5 of 12 frames written to
// FOLDER".
std::wstring extractedText(int32_t written, const std::wstring& outFolder);
std::wstring extractionCancelledText(int32_t written, int32_t total, const std::wstring& outFolder);

// The status line while a save runs: "Saving...", and for several frames "Saving... 3 of 12
// frames" (3 written so far).
std::wstring savingText(int32_t framesDone, int32_t frameCount);
// A save or copy stopped by Esc before it wrote anything.
inline constexpr const wchar_t* kSaveCancelledText = L"Save cancelled";
inline constexpr const wchar_t* kCopyCancelledText = L"Copy cancelled";

// Batch conversion.
std::wstring batchFolderFor(const std::wstring& folder, int32_t format);
std::wstring batchQuestion(size_t fileCount, const std::wstring& folder, int32_t format, const std::wstring& outFolder);
std::wstring batchProgressText(int32_t done, int32_t total);
std::wstring batchSummaryText(int32_t done, int32_t failed, int32_t total, const std::wstring& outFolder);

}  // namespace lumora
