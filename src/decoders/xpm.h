// XPM (X pixmap): C source text whose double-quoted strings hold the size, a colour table keyed
// by 1 to 4 characters, and one string of keys per pixel row.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/image_model.h"

namespace lumora {

struct XpmColour {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    uint8_t alpha = 255;
    friend bool operator==(const XpmColour&, const XpmColour&) = default;
};

bool decodeXpm(ByteView bytes, Frame& frame);

// A colour value as written after " c ": "None", "#" and 3, 6, 9 or 12 hexadecimal digits, or
// a name of xpmColorNames() (any case). False when the text is not understood; the colour is
// then left as it was.
bool parseXpmColor(std::string_view value, XpmColour& color);

// The 19 colour names (lower case) that XPM colour values may use. Built once on first use and
// then only read, by any number of threads.
const std::map<std::string, XpmColour, std::less<>>& xpmColorNames();

}  // namespace lumora
