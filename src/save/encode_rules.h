// The portable rules behind saving decoded pixels: output format codes and extensions, the save
// dialog's filter list and target rules, flattening onto white for JPEG and the exact palette of
// pictures with at most 256 colours.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/image_model.h"

namespace lumora {

// The failure texts of the encoders (the platform's code follows some of them).
inline constexpr wchar_t kTextCannotTransform[] = L"Cannot transform the image.";
inline constexpr wchar_t kTextOutOfMemory[] = L"Out of memory";
inline constexpr wchar_t kTextPixelConversionFailed[] = L"Pixel conversion failed";
inline constexpr wchar_t kTextCannotCreateOutput[] = L"Cannot create the output file";
inline constexpr wchar_t kTextEncodingFailed[] = L"Encoding failed";

// Output format codes: 0 same format as the source, 1 PNG, 2 JPEG, 3 BMP, 4 TIFF.
enum OutputFormat : int32_t { kSameFormat = 0, kPng = 1, kJpeg = 2, kBmp = 3, kTiff = 4 };

// ".png" for any code other than 2, 3 and 4.
const wchar_t* extensionFor(int32_t format);
// The lower-case extension without its dot; nullopt for anything not written by the encoders.
std::optional<int32_t> formatFromExtension(const std::wstring& extension);

// The save dialog's filter list as the platform wants it: pairs of NUL-terminated name and
// pattern, ending in an extra NUL. The first entry only when the same format is offered.
std::wstring saveDialogFilter(bool offerSameFormat);

struct SaveTarget {
    std::wstring path;
    int32_t format = kPng;
};
// What the dialog's choice means: `chosenFilter` is the dialog's 1-based filter index.
SaveTarget resolveSaveTarget(const std::wstring& typedPath, uint32_t chosenFilter, bool offerSameFormat);

// Premultiplied BGRA onto white as rows of B, G, R without padding: v + 255 - A, at most 255.
std::vector<uint8_t> flattenOntoWhite(const Frame& frame);

// The colours of 32-bit pixels (0xAARRGGBB values) in order of first appearance with one index per
// pixel; nullopt when a 257th colour appears.
struct IndexedPicture {
    std::vector<uint32_t> palette;
    std::vector<uint8_t> indices;
};
std::optional<IndexedPicture> buildExactPalette(const uint32_t* pixels, size_t count);

}  // namespace lumora
