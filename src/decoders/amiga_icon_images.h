// The newer Amiga icon images: NewIcons text in the tool types, GlowIcons palette images and
// OS 4 ARGB images in the "ICON" IFF form, and OS 4 icons stored as PNG files.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "core/image_model.h"

namespace lumora {

// Turns the lines of one NewIcons image (the text after "IM1=" or "IM2=", in file order) into a
// frame.
bool decodeNewIconsImage(const std::vector<std::string>& lines, Frame& frame);

// One IMAG chunk, decoded but not yet coloured.
struct GlowIconImage {
    std::vector<uint8_t> indices;                 // at most width x height values
    std::vector<std::array<uint8_t, 3>> palette;  // red, green, blue; empty when the chunk has none
    uint8_t transparentIndex = 0;
    bool transparentUsed = false;                 // flag bit 0
};

struct IconForm {
    int faceWidth = 0;   // 0 when no FACE was seen
    int faceHeight = 0;
    std::vector<GlowIconImage> glowIcons;  // file order
    std::vector<Frame> argbFrames;         // file order
};

// Walks the "ICON" form whose "FORM" lies at `formOffset`.
IconForm readIconForm(ByteView bytes, size_t formOffset);

// Colours one GlowIcons image at the FACE size; `fallbackPalette` (the first image's palette)
// serves images that carry none.
bool glowIconToFrame(const GlowIconImage& glow, int faceWidth, int faceHeight,
                     const std::vector<std::array<uint8_t, 3>>& fallbackPalette, Frame& frame);

// The whole OS 4 PNG icon: one or two PNG files back to back, the first with an "icOn" chunk of
// attributes. Appends the frames, sets formatName and appends the detail lines.
bool decodeOs4PngIcon(ByteView bytes, LoadedImage& image, const EmbeddedDecodeFn& decodeEmbeddedImage);

}  // namespace lumora
