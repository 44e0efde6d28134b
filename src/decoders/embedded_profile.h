// The ICC profile a file carries in its own bytes, for decoders that do not hand it over: a
// JPEG's APP2 "ICC_PROFILE" segments put back together in their numbered order, and a PNG's iCCP
// chunk inflated.
#pragma once

#include <cstdint>
#include <vector>

#include "core/image_model.h"

namespace lumora {

// Profiles larger than this are not read (the largest real ones are a few hundred KiB).
inline constexpr size_t kMaxEmbeddedProfileBytes = 0x1000000;

// The segments' payloads in sequence order (1 .. count). Empty when the file is no JPEG, has no
// such segment, or the segments disagree on their count, repeat or leave out a number.
std::vector<uint8_t> jpegIccProfile(ByteView jpeg);

// The iCCP chunk's profile, inflated. Empty when the file is no PNG, the chunk is missing or
// follows the image data, or its data do not inflate to at most kMaxEmbeddedProfileBytes bytes.
std::vector<uint8_t> pngIccProfile(ByteView png);

// The profile of whichever of the two the bytes are; empty for anything else.
std::vector<uint8_t> fileIccProfile(ByteView file);

}  // namespace lumora
