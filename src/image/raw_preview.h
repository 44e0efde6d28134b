// Camera RAW files: the largest JPEG preview embedded in them.
#pragma once

#include <string>

#include "image/image_model.h"
#include "image/platform.h"

namespace lumora {

bool decodeRawPreview(const std::wstring& path, LoadedImage& image, const ImagingPlatform& platform);

}  // namespace lumora
