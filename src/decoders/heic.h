// HEIC and HEIF pictures through libheif with libde265: the primary picture with the
// container's rotation, mirroring and cropping applied, alpha, 10- and 12-bit samples rounded
// to 8 bits; the collection's other top-level pictures as further frames.
#pragma once

#include <string>

#include "core/image_model.h"

namespace lumora {

inline constexpr wchar_t kHeifFormatName[] = L"HEIF";

// Appends the primary picture and then the other top-level pictures of the file to `image`,
// within the frame budget of an animation; a damaged later picture is left out. Sets the
// format name, the primary picture's ICC profile, or for colour given as nclx values its
// description. The Exif orientation stays unapplied and unread: HEIF's own transformations
// already turn the picture. False when the primary picture does not decode.
// `maxPixels` lowers the frame limit (the fuzz target keeps to small pictures).
bool decodeHeic(ByteView bytes, LoadedImage& image, uint64_t maxPixels = kMaxFramePixels);

// "nclx: BT.2020 primaries, PQ transfer": how colour given as code points is named in the
// details.
std::wstring nclxDescription(int primaries, int transfer);

}  // namespace lumora
