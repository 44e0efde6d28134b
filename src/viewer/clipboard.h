// The picture as it goes to the clipboard: opaque, flattened onto white.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumora {

// Shown when the picture could not be placed on the clipboard.
inline constexpr const wchar_t* kCannotCopyText = L"Cannot copy the image to the clipboard";

// Premultiplied BGRA to opaque BGRA over white: each colour min(255, c + 255 - alpha), alpha 255.
// `source` and `destination` may be the same buffer.
void flattenOntoWhite(const uint8_t* source, size_t pixelCount, uint8_t* destination);

}  // namespace lumora
