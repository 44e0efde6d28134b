// Camera RAW in the loader: the picture developed through LibRaw. A viewer that asks for
// stand-ins (load/first_frame.h) gets the embedded JPEG preview first, then the half-size
// development when that covers its view, and the full-size picture last.
#pragma once

#include "core/image_model.h"
#include "decoders/raw_libraw.h"
#include "load/platform.h"

namespace lumora {

// The developed picture into `image` (see developRaw); false when LibRaw does not read or
// develop the file, the caller then goes on with the platform codec and the preview. Stand-ins
// are upright, with the picture's upright size.
bool loadDevelopedRaw(ByteView bytes, LoadedImage& image, const ImagingPlatform& platform);

// True when the half-size development of a picture covers a view of viewWidth x viewHeight at
// fit (a view of 0 x 0 is covered by nothing).
bool halfSizeCoversView(const RawPictureInfo& info, int32_t viewWidth, int32_t viewHeight);

}  // namespace lumora
