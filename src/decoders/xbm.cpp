#include "decoders/xbm.h"

#include "decoders/ascii.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace lumora {

namespace {

// The decimal number after the first occurrence of the name: leading whitespace, an optional
// sign, then digits; 0 when the name is missing or no digits follow. Saturates far beyond any
// picture size.
int64_t numberAfter(std::string_view text, std::string_view name) {
    size_t p = text.find(name);
    if (p == std::string_view::npos) return 0;
    p += name.size();
    while (p < text.size() && isSpace(text[p])) ++p;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
    int64_t value = 0;
    for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p) {
        if (value < (int64_t{1} << 40)) value = value * 10 + (text[p] - '0');
    }
    return negative ? -value : value;
}

}  // namespace

bool decodeXbm(ByteView bytes, Frame& frame) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const int64_t width = numberAfter(text, "_width");
    const int64_t height = numberAfter(text, "_height");
    const size_t brace = text.find('{');
    if (width < 1 || height < 1 || brace == std::string_view::npos) return false;
    if (width > INT32_MAX || height > INT32_MAX) return false;
    const uint64_t rowBytes = (static_cast<uint64_t>(width) + 7) / 8;
    const uint64_t needed = rowBytes * static_cast<uint64_t>(height);
    // Each byte is written as at least "0x", so a short text cannot claim a large picture.
    if (needed > (text.size() - brace) / 2) return false;

    std::vector<uint8_t> bits;
    bits.reserve(static_cast<size_t>(needed));
    size_t p = brace + 1;
    while (bits.size() < needed && p + 2 <= text.size()) {
        const size_t hex = text.find("0x", p);
        if (hex == std::string_view::npos) break;
        p = hex + 2;
        // Only the low 8 bits of each number count, so wrapping arithmetic is exact for them.
        uint32_t value = 0;
        for (size_t q = p; q < text.size() && hexDigit(text[q]) >= 0; ++q) {
            value = (value << 4) | static_cast<uint32_t>(hexDigit(text[q]));
        }
        bits.push_back(static_cast<uint8_t>(value));
    }
    if (bits.size() < needed) return false;
    if (!allocateFrame(frame, static_cast<int32_t>(width), static_cast<int32_t>(height))) return false;

    uint8_t* out = frame.pixels.data();
    for (int64_t y = 0; y < height; ++y) {
        const uint8_t* row = bits.data() + static_cast<size_t>(y) * rowBytes;
        for (int64_t x = 0; x < width; ++x) {
            // The least significant bit is the leftmost pixel; a set bit is black.
            const uint8_t v = ((row[x / 8] >> (x % 8)) & 1) ? 0 : 255;
            uint8_t* px = out + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
            px[0] = px[1] = px[2] = v;
            px[3] = 255;
        }
    }
    return true;
}

}  // namespace lumora
