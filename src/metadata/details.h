// The lines of the details panel: file, size, format, dimensions, frames, pixel format,
// transparency, colour profile, the RAW note, then the metadata lines under their heading.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/image_model.h"

namespace lumora {

// The size of a file in bytes; false when its attributes cannot be read.
using FileSizeFn = std::function<bool(const std::wstring& path, uint64_t& size)>;

// The file system's answer: GetFileAttributesExW on Windows, stat elsewhere.
bool readFileSize(const std::wstring& path, uint64_t& size);

inline constexpr const wchar_t* kDefaultDetailsHeading = L"Metadata (Exif / XMP / IPTC / comments)";

// "1024.0 KB" up to 1048576 bytes, "1.00 MB" above.
std::wstring formatFileSize(uint64_t bytes);

// For a picture whose load stopped at its memory budget: "37 of 600 frames shown" (without the
// total when the file's count is unknown: "37 frames shown"); empty for any other picture.
std::wstring framesShownText(const LoadedImage& image);
// The details line for it: "Frames shown:  37 of 600 (the memory limit of 512 MB allows no more)".
std::wstring framesShownDetailsLine(const LoadedImage& image);

// The details of `image` with the dimensions of frame `frameIndex` (left out when there is no
// such frame). Reads the file's size once through `fileSize`.
std::vector<std::wstring> buildDetailsLines(const LoadedImage& image, int32_t frameIndex,
                                            const FileSizeFn& fileSize = readFileSize);

}  // namespace lumora
