// Writers for the Amiga icon pieces the tests need: DiskObject files with planar images, strings
// and tool types, NewIcons text, the "ICON" IFF form with FACE, IMAG and ARGB chunks.
#pragma once

#include <zlib.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumora::test {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& out, uint32_t v) { out.insert(out.end(), {uint8_t(v >> 8), uint8_t(v)}); }
inline void put32(Bytes& out, uint32_t v) {
    out.insert(out.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}

// A planar Image: pixel values row by row, `depth` planes.
struct IconImage {
    int width = 0;
    int height = 0;
    int depth = 0;
    std::vector<uint8_t> values;
    bool hasData = true;  // the image data pointer
    // Planes in reverse order with the leftmost pixel in the least significant bit: the order in
    // which netpbm's infotopam reads them.
    bool infotopamOrder = false;

    Bytes bytes() const {
        Bytes out;
        put16(out, 0);
        put16(out, 0);
        put16(out, static_cast<uint16_t>(width));
        put16(out, static_cast<uint16_t>(height));
        put16(out, static_cast<uint16_t>(depth));
        put32(out, hasData ? 0x00C0FFEE : 0);
        out.insert(out.end(), {uint8_t((1 << depth) - 1), 0});
        put32(out, 0);
        if (!hasData) return out;
        const size_t rowBytes = static_cast<size_t>((width + 15) / 16) * 2;
        for (int plane = 0; plane < depth; ++plane) {
            const int k = infotopamOrder ? depth - 1 - plane : plane;
            for (int y = 0; y < height; ++y) {
                Bytes row(rowBytes, 0);
                for (int x = 0; x < width; ++x) {
                    if ((values[static_cast<size_t>(y) * width + x] >> k) & 1) {
                        row[x / 8] |= uint8_t(infotopamOrder ? 1 << (x % 8) : 0x80 >> (x % 8));
                    }
                }
                out.insert(out.end(), row.begin(), row.end());
            }
        }
        return out;
    }
};

// Pixel values from a small linear congruential generator, so pictures differ but stay fixed.
inline std::vector<uint8_t> noiseValues(size_t count, int depth, uint32_t seed) {
    std::vector<uint8_t> values(count);
    for (auto& v : values) {
        seed = seed * 1103515245u + 12345u;
        v = static_cast<uint8_t>((seed >> 16) & ((1u << depth) - 1));
    }
    return values;
}

// An Amiga string: 32-bit length counting the terminating zero, then the bytes and the zero.
inline void putString(Bytes& out, const std::string& text) {
    put32(out, static_cast<uint32_t>(text.size() + 1));
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

struct DiskObject {
    uint16_t version = 1;
    uint32_t userData = 0;
    uint8_t type = 3;
    bool drawerData = false;
    std::optional<IconImage> normal;
    std::optional<IconImage> selected;
    std::optional<std::string> defaultTool;
    std::optional<std::vector<std::string>> toolTypes;
    std::optional<std::string> toolWindow;
    uint32_t stackSize = 0;
    Bytes trailer;  // appended after everything else (an ICON form, say)

    // The same icon with its images in infotopam's reading order.
    DiskObject forInfotopam() const {
        DiskObject copy = *this;
        if (copy.normal) copy.normal->infotopamOrder = true;
        if (copy.selected) copy.selected->infotopamOrder = true;
        return copy;
    }

    Bytes bytes() const {
        Bytes out;
        put16(out, 0xE310);
        put16(out, version);
        put32(out, 0);                       // next gadget
        out.insert(out.end(), 8, 0);         // left, top, width, height
        out.insert(out.end(), 6, 0);         // flags, activation, gadget type
        put32(out, normal ? 1 : 0);          // gadget render
        put32(out, selected ? 1 : 0);        // select render
        out.insert(out.end(), 14, 0);
        put32(out, userData);
        out.push_back(type);
        out.push_back(0);
        put32(out, defaultTool ? 1 : 0);
        put32(out, toolTypes ? 1 : 0);
        put32(out, 0x80000000u);             // current x
        put32(out, 0x80000000u);             // current y
        put32(out, drawerData ? 1 : 0);
        put32(out, toolWindow ? 1 : 0);
        put32(out, stackSize);
        if (drawerData) {
            for (int i = 0; i < 56; ++i) out.push_back(static_cast<uint8_t>(0xD0 + i % 16));
        }
        if (normal) {
            const Bytes b = normal->bytes();
            out.insert(out.end(), b.begin(), b.end());
        }
        if (selected) {
            const Bytes b = selected->bytes();
            out.insert(out.end(), b.begin(), b.end());
        }
        if (defaultTool) putString(out, *defaultTool);
        if (toolTypes) {
            put32(out, static_cast<uint32_t>((toolTypes->size() + 1) * 4));
            for (const std::string& t : *toolTypes) putString(out, t);
        }
        if (toolWindow) putString(out, *toolWindow);
        out.insert(out.end(), trailer.begin(), trailer.end());
        return out;
    }
};

// ---- NewIcons ----

using Rgb = std::array<uint8_t, 3>;

// Bits as NewIcons text: 7 bits per character, zero-padded at the end.
inline std::string newIconsChars(const std::vector<int>& bits) {
    std::string out;
    for (size_t i = 0; i < bits.size(); i += 7) {
        int v = 0;
        for (size_t b = i; b < i + 7; ++b) v = (v << 1) | (b < bits.size() ? bits[b] : 0);
        out.push_back(static_cast<char>(v < 0x50 ? v + 0x20 : v + 0x51));
    }
    return out;
}

inline void appendBits(std::vector<int>& bits, unsigned value, int count) {
    for (int i = count - 1; i >= 0; --i) bits.push_back((value >> i) & 1);
}

// The lines of one NewIcons image: the header and palette (split over lines of at most
// `lineChars` characters), then the pixels, seven pixels' worth of whole characters per group.
inline std::vector<std::string> newIconsLines(int width, int height, bool transparentZero, const std::vector<Rgb>& palette,
                                              const std::vector<uint8_t>& indices, size_t lineChars = 36) {
    const int colours = static_cast<int>(palette.size());
    int bpp = 1;
    while ((1 << bpp) < colours) ++bpp;
    std::string header;
    header.push_back(transparentZero ? 'B' : 'C');
    header.push_back(static_cast<char>(width + 0x21));
    header.push_back(static_cast<char>(height + 0x21));
    header.push_back(static_cast<char>(colours / 64 + 0x21));
    header.push_back(static_cast<char>(colours % 64 + 0x21));
    std::vector<int> paletteBits;
    for (const Rgb& c : palette) {
        for (uint8_t v : c) appendBits(paletteBits, v, 8);
    }
    std::vector<std::string> lines;
    const std::string paletteText = newIconsChars(paletteBits);
    lines.push_back(header + paletteText.substr(0, lineChars));
    for (size_t i = lineChars; i < paletteText.size(); i += lineChars) lines.push_back(paletteText.substr(i, lineChars));
    // Seven pixels fill whole characters exactly, so a line never ends in a partial pixel.
    const size_t perLine = 7 * (lineChars / static_cast<size_t>(bpp));
    for (size_t i = 0; i < indices.size(); i += perLine) {
        std::vector<int> bits;
        for (size_t p = i; p < std::min(indices.size(), i + perLine); ++p) appendBits(bits, indices[p], bpp);
        lines.push_back(newIconsChars(bits));
    }
    return lines;
}

// ---- ICON form ----

struct IffChunk {
    std::string id;
    Bytes data;
};

inline Bytes iconForm(const std::vector<IffChunk>& chunks) {
    Bytes body = {'I', 'C', 'O', 'N'};
    for (const IffChunk& c : chunks) {
        body.insert(body.end(), c.id.begin(), c.id.end());
        put32(body, static_cast<uint32_t>(c.data.size()));
        body.insert(body.end(), c.data.begin(), c.data.end());
        if (c.data.size() & 1) body.push_back(0);
    }
    Bytes out = {'F', 'O', 'R', 'M'};
    put32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline IffChunk face(int width, int height) {
    return {"FACE", {uint8_t(width - 1), uint8_t(height - 1), 0, 0, 0, 0xFF}};
}

// An IMAG chunk from ready image and palette data.
inline IffChunk imag(uint8_t transparentIndex, int colours, uint8_t flags, uint8_t imageCompression, uint8_t paletteCompression,
                     int bitsPerPixel, const Bytes& imageData, const Bytes& paletteData) {
    Bytes d = {transparentIndex, uint8_t(colours - 1), flags, imageCompression, paletteCompression, uint8_t(bitsPerPixel)};
    put16(d, static_cast<uint32_t>(imageData.size() - 1));
    put16(d, static_cast<uint32_t>(paletteData.empty() ? 0 : paletteData.size() - 1));
    d.insert(d.end(), imageData.begin(), imageData.end());
    d.insert(d.end(), paletteData.begin(), paletteData.end());
    return {"IMAG", d};
}

inline Bytes rgbBytes(const std::vector<Rgb>& palette) {
    Bytes out;
    for (const Rgb& c : palette) out.insert(out.end(), c.begin(), c.end());
    return out;
}

// An ARGB chunk: `headerBytes` bytes of header, then the zlib stream of the alpha, red, green,
// blue pixels.
inline IffChunk argb(const Bytes& pixelsArgb, size_t headerBytes = 10) {
    uLongf size = compressBound(static_cast<uLong>(pixelsArgb.size()));
    Bytes stream(size);
    compress2(stream.data(), &size, pixelsArgb.data(), static_cast<uLong>(pixelsArgb.size()), 9);
    stream.resize(size);
    Bytes d(headerBytes, 0);
    if (headerBytes >= 2) d[1] = 0x01;  // not a zlib header
    d.insert(d.end(), stream.begin(), stream.end());
    return {"ARGB", d};
}

}  // namespace lumora::test
