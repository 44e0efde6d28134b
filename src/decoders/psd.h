// Photoshop documents (PSD, and PSB, the large document format): the flattened picture that
// Photoshop stores beside the layers, raw or PackBits-coded, in every colour mode (bitmap, grey,
// duotone shown as grey, indexed, RGB, CMYK and Lab, the last two through the colour engine and
// the document's ICC profile) at 1, 8, 16 or 32 bits, with the flattened picture's transparency.
// A document saved without a flattened picture shows its visible pixel layers composed in normal
// blend mode with their opacity.
#pragma once

#include "core/image_model.h"

namespace lumora {

inline constexpr wchar_t kPsdFormatName[] = L"Photoshop PSD";
inline constexpr wchar_t kPsbFormatName[] = L"Photoshop PSB (large document)";

// Appends the picture to `image` and sets its format name, colour profile (an RGB or grey one
// stays in iccProfile for the loader's colour step; CMYK and Lab are converted here), and
// shownFromLayers or incomplete when they apply. False for anything that is no document this
// reads.
bool decodePsd(ByteView bytes, LoadedImage& image);

}  // namespace lumora
