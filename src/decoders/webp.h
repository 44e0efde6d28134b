// WebP pictures through libwebp: stills, and animations composited by the library's animation
// decoder into whole frames.
#pragma once

#include "core/image_model.h"

namespace lumora {

inline constexpr wchar_t kWebpFormatName[] = L"WebP";
inline constexpr wchar_t kWebpAnimationFormatName[] = L"WebP (animated)";

// Appends the picture's frames (premultiplied BGRA) to `image` and sets its format name,
// animation flag, Exif orientation and embedded ICC profile. False for anything the library
// refuses or that would pass the frame limits; `image` may then hold partial fields.
bool decodeWebp(ByteView bytes, LoadedImage& image);

// The size of the picture (an animation's canvas) from the header chunks at the file's start;
// false when the bytes start no WebP file the library recognises.
bool readWebpSize(ByteView bytes, uint32_t& width, uint32_t& height);

// The orientation (1 to 8) stated by an Exif block as WebP and HEIF files carry it: a TIFF
// header, optionally preceded by "Exif\0\0". 1 when it states none.
uint32_t exifBlockOrientation(ByteView exif);

}  // namespace lumora
