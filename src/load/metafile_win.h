// EMF and WMF files played back once through GDI+ into a frame.
#pragma once

#include <string>

#include "core/image_model.h"

namespace lumora {

// Loads the metafile from the path and draws it with its longer side at exactly 1600 pixels
// onto a transparent bitmap; appends the frame and sets pixelFormatText ("metafile, rendered at
// WxH"). False, leaving the image alone, when GDI+ cannot start or cannot load or lock it.
bool renderMetafile(const std::wstring& path, LoadedImage& image);

}  // namespace lumora
