// Amiga Workbench icons (.info): the DiskObject container with its classic planar images, and
// the choice among the generations of imagery one file may carry (classic, NewIcons, GlowIcons,
// OS 4 ARGB, OS 4 PNG). The newer image kinds are decoded in amiga_icon_images.
#pragma once

#include <string>

#include "core/image_model.h"

namespace lumora {

inline constexpr uint64_t kMaxIconFramePixels = 0x1000000;

// Like allocateFrame, with the icon limit of 16,777,216 pixels.
bool allocateIconFrame(Frame& frame, int32_t width, int32_t height);

// Appends the shown generation's frames (normal, then selected; GlowIcons and ARGB icons may
// carry more), sets formatName and appends the detail lines to metadataLines. True when at least
// one image was produced. `decodeEmbeddedImage` decodes the PNG data of OS 4 icons.
bool decodeAmigaIcon(ByteView bytes, LoadedImage& image, const EmbeddedDecodeFn& decodeEmbeddedImage);

// "Disk", "Drawer", ... for the Workbench icon types 1 to 8; "?" for anything else.
const wchar_t* iconTypeName(uint32_t type);

// Bytes widened one to one into characters (ISO 8859-1).
std::wstring widenLatin1(const std::string& text);

}  // namespace lumora
