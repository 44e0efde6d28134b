#include "decoders/xpm.h"

#include "core/memory_budget.h"
#include "decoders/ascii.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

namespace lumora {

namespace {

// Reads "%ld %ld %ld %ld" as C's scanf does: each number after any whitespace, with an optional
// sign and at least one digit. Values saturate far beyond any picture size.
bool readValues(std::string_view text, int64_t (&values)[4]) {
    size_t p = 0;
    for (int64_t& value : values) {
        while (p < text.size() && isSpace(text[p])) ++p;
        bool negative = false;
        if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
        if (p >= text.size() || text[p] < '0' || text[p] > '9') return false;
        value = 0;
        for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p) {
            if (value < (int64_t{1} << 40)) value = value * 10 + (text[p] - '0');
        }
        if (negative) value = -value;
    }
    return true;
}

// The double-quoted strings from the first "{" on, one at a time, escapes left as they are; the
// last one may run to the end of the text. Nothing is kept: a file may follow its picture with
// any number of further strings, and only those its header declares are read.
struct QuotedStrings {
    std::string_view text;
    size_t position = 0;
    bool ended = false;

    bool next(std::string_view& string) {
        if (ended) return false;
        const size_t open = text.find('"', position);
        if (open == std::string_view::npos) {
            ended = true;
            return false;
        }
        size_t close = text.find('"', open + 1);
        if (close == std::string_view::npos) close = text.size();
        string = text.substr(open + 1, close - open - 1);
        if (close >= text.size()) ended = true;
        position = close + 1;
        return true;
    }
};

// Whether at least `count` more strings follow, counted without keeping them.
bool hasStrings(QuotedStrings strings, int64_t count) {
    std::string_view ignored;
    for (int64_t i = 0; i < count; ++i) {
        if (!strings.next(ignored)) return false;
    }
    return true;
}

// What one colour of a table of keys longer than two characters may take in its hash map
// (node, bucket and the allocator's own share), counted against the budget before the table is read.
constexpr uint64_t kBytesPerMappedColour = 64;

// A key of 1 to 4 characters packed into one number; unique among keys of one length.
uint32_t packKey(std::string_view key) {
    uint32_t packed = 0;
    for (char c : key) packed = (packed << 8) | static_cast<uint8_t>(c);
    return packed;
}

uint32_t packColour(const XpmColour& c) {
    // Blue, green, red, alpha in memory order.
    return static_cast<uint32_t>(c.blue) | (static_cast<uint32_t>(c.green) << 8) |
           (static_cast<uint32_t>(c.red) << 16) | (static_cast<uint32_t>(c.alpha) << 24);
}

}  // namespace

const std::map<std::string, XpmColour, std::less<>>& xpmColorNames() {
    // A function-local static: initialised once, safely when several threads decode at once.
    static const std::map<std::string, XpmColour, std::less<>> names = {
        {"black", {0x00, 0x00, 0x00, 255}},     {"white", {0xFF, 0xFF, 0xFF, 255}},
        {"red", {0xFF, 0x00, 0x00, 255}},       {"green", {0x00, 0x80, 0x00, 255}},
        {"blue", {0x00, 0x00, 0xFF, 255}},      {"yellow", {0xFF, 0xFF, 0x00, 255}},
        {"cyan", {0x00, 0xFF, 0xFF, 255}},      {"magenta", {0xFF, 0x00, 0xFF, 255}},
        {"gray", {0xBE, 0xBE, 0xBE, 255}},      {"grey", {0xBE, 0xBE, 0xBE, 255}},
        {"orange", {0xFF, 0xA5, 0x00, 255}},    {"purple", {0xA0, 0x20, 0xF0, 255}},
        {"brown", {0xA5, 0x2A, 0x2A, 255}},     {"pink", {0xFF, 0xC0, 0xCB, 255}},
        {"darkgreen", {0x00, 0x64, 0x00, 255}}, {"lightgray", {0xD3, 0xD3, 0xD3, 255}},
        {"lightgrey", {0xD3, 0xD3, 0xD3, 255}}, {"darkgray", {0xA9, 0xA9, 0xA9, 255}},
        {"darkgrey", {0xA9, 0xA9, 0xA9, 255}},
    };
    return names;
}

bool parseXpmColor(std::string_view value, XpmColour& color) {
    std::string lower(value);
    for (char& c : lower) c = toLowerAscii(c);
    if (lower == "none") {
        color = {0, 0, 0, 0};
        return true;
    }
    if (!lower.empty() && lower[0] == '#') {
        const size_t n = (lower.size() - 1) / 3;
        if (n < 1 || n > 4) return false;
        uint8_t parts[3];
        for (size_t i = 0; i < 3; ++i) {
            unsigned v = 0;
            for (size_t k = 0; k < n; ++k) {
                const int d = hexDigit(lower[1 + i * n + k]);
                if (d < 0) break;
                v = (v << 4) | static_cast<unsigned>(d);
            }
            // Scaled to 8 bits: one digit repeats (times 17), three and four keep the high bits.
            switch (n) {
                case 1: v *= 17; break;
                case 3: v >>= 4; break;
                case 4: v >>= 8; break;
                default: break;
            }
            parts[i] = static_cast<uint8_t>(v);
        }
        color = {parts[0], parts[1], parts[2], 255};
        return true;
    }
    const auto& names = xpmColorNames();
    const auto it = names.find(lower);
    if (it == names.end()) return false;
    color = it->second;
    return true;
}

bool decodeXpm(ByteView bytes, Frame& frame) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (text.empty()) return false;
    const size_t brace = text.find('{');
    if (brace == std::string_view::npos) return false;
    QuotedStrings strings{text, brace};
    std::string_view header;
    if (!strings.next(header)) return false;

    int64_t values[4];
    if (!readValues(header, values)) return false;
    const int64_t width = values[0], height = values[1], colors = values[2], charsPerPixel = values[3];
    if (charsPerPixel < 1 || charsPerPixel > 4 || colors < 1 || height < 0) return false;
    if (width > INT32_MAX || height > INT32_MAX) return false;
    // The colour table and every row must be there (the last string may be cut short).
    if (!hasStrings(strings, colors + height)) return false;
    if (!allocateFrame(frame, static_cast<int32_t>(width), static_cast<int32_t>(height))) return false;

    const size_t cpp = static_cast<size_t>(charsPerPixel);
    constexpr uint32_t kOpaqueBlack = 0xFF000000u;
    // Keys of one or two characters index a flat table, longer ones a hash map; keys without a
    // definition give opaque black either way.
    std::vector<uint32_t> flatColours;
    std::unordered_map<uint32_t, uint32_t> mappedColours;
    if (cpp <= 2) {
        allocateWorking(flatColours, size_t{1} << (8 * cpp));
        std::fill(flatColours.begin(), flatColours.end(), kOpaqueBlack);
    } else {
        checkAllocation(AllocationSite::WorkingBuffer, static_cast<uint64_t>(colors) * kBytesPerMappedColour);
    }

    for (int64_t i = 0; i < colors; ++i) {
        std::string_view line;
        strings.next(line);  // there, as counted above
        // A definition shorter than its key defines nothing; pixels using such keys are black.
        if (line.size() < cpp) continue;
        const uint32_t key = packKey(line.substr(0, cpp));
        const std::string_view rest = line.substr(cpp);
        XpmColour color;  // opaque black unless the "c" value is understood
        size_t marker = rest.find(" c ");
        if (marker == std::string_view::npos) marker = rest.find("\tc ");
        if (marker != std::string_view::npos) {
            const size_t start = marker + 3;
            size_t end = rest.find_first_of(" \t", start);
            if (end == std::string_view::npos) end = rest.size();
            XpmColour parsed;
            if (parseXpmColor(rest.substr(start, end - start), parsed)) color = parsed;
        }
        // A later definition of a key replaces an earlier one.
        if (cpp <= 2) flatColours[key] = packColour(color);
        else mappedColours[key] = packColour(color);
    }

    uint8_t* out = frame.pixels.data();
    const size_t w = static_cast<size_t>(width);
    for (int64_t y = 0; y < height; ++y) {
        std::string_view row;
        strings.next(row);
        const size_t keys = std::min(w, row.size() / cpp);  // a short row leaves the rest transparent
        uint8_t* dst = out + static_cast<size_t>(y) * w * 4;
        for (size_t x = 0; x < keys; ++x, dst += 4) {
            const uint32_t key = packKey(row.substr(x * cpp, cpp));
            uint32_t bgra = kOpaqueBlack;
            if (cpp <= 2) {
                bgra = flatColours[key];
            } else if (const auto it = mappedColours.find(key); it != mappedColours.end()) {
                bgra = it->second;
            }
            dst[0] = static_cast<uint8_t>(bgra);
            dst[1] = static_cast<uint8_t>(bgra >> 8);
            dst[2] = static_cast<uint8_t>(bgra >> 16);
            dst[3] = static_cast<uint8_t>(bgra >> 24);
        }
    }
    premultiplyPixels(out, w * static_cast<size_t>(height));
    return true;
}

}  // namespace lumora
