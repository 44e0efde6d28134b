// Reading the parts of an embedded ICC profile that colour management needs: the profile's own
// description for the details text (whether it is sRGB is the colour engine's question).
#pragma once

#include <string>

#include "core/image_model.h"

namespace lumora {

// What the details name a profile whose description cannot be read.
inline constexpr wchar_t kEmbeddedProfileText[] = L"embedded ICC profile";

// The text of the profile's first "desc" tag: a version 2 text description ("desc" type, ASCII
// taken as Latin-1 without its terminating NUL) or the first record of a version 4
// multi-localised Unicode tag ("mluc", whatever its language). Empty when the profile has no
// such tag or the tag does not fit the profile.
std::wstring iccProfileDescription(ByteView profile);

// The description, or kEmbeddedProfileText when it is empty.
std::wstring colorProfileText(ByteView profile);

}  // namespace lumora
