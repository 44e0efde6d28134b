// Writing a frame for the command-line tool: PAM (RGB_ALPHA, straight alpha) or PNG by extension.
#pragma once

#include <string>

#include "core/image_model.h"

namespace lumora {

bool writeFrameFile(const Frame& frame, const std::wstring& path, std::wstring& error);

}  // namespace lumora
