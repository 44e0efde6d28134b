// The smaller picture a HEIF or AVIF file keeps beside its primary picture: a thumbnail item
// (phones write one of about 320 x 240), decoded the way the primary picture is.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/image_model.h"

namespace lumora {

struct HeifThumbnail {
    Frame frame;             // turned, mirrored and cropped as the container says
    int32_t fullWidth = 0;   // the primary picture's size, turned the same way
    int32_t fullHeight = 0;
    // The thumbnail's colour for the colour step (its own description, else the primary
    // picture's), and the primary picture's as the details name it.
    std::vector<uint8_t> iccProfile;
    std::wstring colorProfileText;
};

// Decides from the sizes alone whether a thumbnail is worth decoding.
using ThumbnailWanted = std::function<bool(int32_t width, int32_t height, int32_t fullWidth, int32_t fullHeight)>;

// The largest thumbnail item of the primary picture that `wanted` accepts, decoded into `out`.
// False when the file has none, or it does not decode. `avif` names colour given as code points
// the way the AVIF decoder does (HEIC's otherwise).
bool decodeHeifThumbnail(ByteView bytes, bool avif, const ThumbnailWanted& wanted, HeifThumbnail& out);

}  // namespace lumora
