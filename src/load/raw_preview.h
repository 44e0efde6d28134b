// Camera RAW files: the largest JPEG preview embedded in them, found by scanning for JPEG markers,
// with the orientation from the file's TIFF header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/image_model.h"
#include "load/platform.h"

namespace lumora {

inline constexpr const wchar_t* kRawPreviewFormatName = L"RAW (embedded JPEG preview)";
inline constexpr size_t kMaxRawPreviewCandidates = 64;
// Streams of this many bytes or fewer are never opened.
inline constexpr uint64_t kMinRawPreviewStreamLength = 1000;

// One complete JPEG stream inside the file, from its start-of-image through its end-of-image marker.
struct RawPreviewCandidate {
    uint64_t offset = 0;
    uint64_t length = 0;
    uint32_t area = 0;  // width * height of frame 0, as a 32-bit product
};

// Reads the whole file and shows its largest embedded JPEG (see decodeRawPreviewBytes).
bool decodeRawPreview(const std::wstring& path, LoadedImage& image, const ImagingPlatform& platform);

// Appends the largest embedded JPEG as one frame and sets orientation, isRawPreview and formatName;
// when the TIFF header gives orientation 1, the JPEG's own metadata is read through the platform.
bool decodeRawPreviewBytes(ByteView bytes, LoadedImage& image, const ImagingPlatform& platform);

// The complete JPEG streams that the platform opens, in file order, at most 64. One forward pass:
// after a complete stream the scan resumes behind it.
std::vector<RawPreviewCandidate> findRawPreviewCandidates(ByteView bytes, const EmbeddedFrameSizeFn& frameSize);

}  // namespace lumora
