// A small DNG writer for the camera RAW tests and seeds: a colour filter picture (RGGB, 16-bit
// samples, uncompressed) of a known scene, with the tags LibRaw needs to develop it (colour
// matrix, as-shot neutral, black and white levels) and optionally an orientation, a big-endian
// byte order, an 8-bit RGB thumbnail in IFD0 with the sensor data in a SubIFD (as cameras lay
// out their files), and an embedded JPEG preview in an IFD of its own.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace lumora::test {

struct DngPicture {
    int width = 64;  // photosites
    int height = 48;
    uint16_t orientation = 1;  // Exif value; 0 leaves the tag out
    bool bigEndian = false;
    bool rawInSubIfd = false;                     // IFD0 an RGB thumbnail of width/4 x height/4
    std::array<double, 3> asShotNeutral{0.5, 1.0, 0.8};  // the camera's response to white
    uint16_t blackLevel = 64;
    uint16_t whiteLevel = 4095;
    std::vector<uint8_t> jpegPreview;  // stored as a reduced-resolution IFD when not empty
    std::string model = "Lumora Test";
};

// The scene at a photosite, 0 to 1 per colour: a horizontal red ramp, a vertical green ramp, blue
// waves and four solid patches (white, grey, a saturated orange, black) in the corners.
inline std::array<double, 3> dngScene(int x, int y, int width, int height) {
    const int pw = std::max(2, width / 6), ph = std::max(2, height / 6);
    const bool left = x < pw, right = x >= width - pw, top = y < ph, bottom = y >= height - ph;
    if (left && top) return {0.95, 0.95, 0.95};
    if (right && top) return {0.18, 0.18, 0.18};
    if (left && bottom) return {0.9, 0.35, 0.05};
    if (right && bottom) return {0.0, 0.0, 0.0};
    return {static_cast<double>(x) / width, static_cast<double>(y) / height,
            0.5 + 0.4 * std::sin(x * 0.3) * std::cos(y * 0.2)};
}

namespace dng_detail {

struct Entry {
    uint16_t tag;
    uint16_t type;  // 1 BYTE, 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL, 10 SRATIONAL
    uint32_t count;
    std::vector<uint8_t> data;  // in the file's byte order
};

class Builder {
public:
    explicit Builder(bool big) : big_(big) {}
    std::vector<uint8_t> bytes;

    void put16(std::vector<uint8_t>& to, uint16_t v) const {
        if (big_) to.insert(to.end(), {uint8_t(v >> 8), uint8_t(v)});
        else to.insert(to.end(), {uint8_t(v), uint8_t(v >> 8)});
    }
    void put32(std::vector<uint8_t>& to, uint32_t v) const {
        if (big_) to.insert(to.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
        else to.insert(to.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    }
    void patch32(size_t at, uint32_t v) {
        std::vector<uint8_t> b;
        put32(b, v);
        std::copy(b.begin(), b.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    }
    Entry shorts(uint16_t tag, std::vector<uint16_t> values) const {
        Entry e{tag, 3, static_cast<uint32_t>(values.size()), {}};
        for (uint16_t v : values) put16(e.data, v);
        return e;
    }
    Entry longs(uint16_t tag, std::vector<uint32_t> values) const {
        Entry e{tag, 4, static_cast<uint32_t>(values.size()), {}};
        for (uint32_t v : values) put32(e.data, v);
        return e;
    }
    Entry byteValues(uint16_t tag, std::vector<uint8_t> values) const {
        return Entry{tag, 1, static_cast<uint32_t>(values.size()), values};
    }
    Entry ascii(uint16_t tag, const std::string& text) const {
        std::vector<uint8_t> d(text.begin(), text.end());
        d.push_back(0);
        return Entry{tag, 2, static_cast<uint32_t>(d.size()), d};
    }
    Entry rationals(uint16_t tag, std::vector<double> values, bool isSigned) const {
        Entry e{tag, static_cast<uint16_t>(isSigned ? 10 : 5), static_cast<uint32_t>(values.size()), {}};
        for (double v : values) {
            put32(e.data, static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * 10000))));
            put32(e.data, 10000);
        }
        return e;
    }
    // Appends data and returns its offset (kept even, as TIFF asks).
    uint32_t append(const std::vector<uint8_t>& data) {
        if (bytes.size() % 2) bytes.push_back(0);
        const uint32_t at = static_cast<uint32_t>(bytes.size());
        bytes.insert(bytes.end(), data.begin(), data.end());
        return at;
    }
    // Writes a directory (entries sorted by tag, values over 4 bytes behind it) and returns its offset.
    uint32_t directory(std::vector<Entry> entries, uint32_t next = 0) {
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
        if (bytes.size() % 2) bytes.push_back(0);
        const uint32_t at = static_cast<uint32_t>(bytes.size());
        uint32_t extra = at + 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
        std::vector<uint8_t> table, tail;
        put16(table, static_cast<uint16_t>(entries.size()));
        for (const Entry& e : entries) {
            put16(table, e.tag);
            put16(table, e.type);
            put32(table, e.count);
            if (e.data.size() <= 4) {
                std::vector<uint8_t> v = e.data;
                v.resize(4, 0);
                table.insert(table.end(), v.begin(), v.end());
            } else {
                put32(table, extra + static_cast<uint32_t>(tail.size()));
                tail.insert(tail.end(), e.data.begin(), e.data.end());
                if (tail.size() % 2) tail.push_back(0);
            }
        }
        put32(table, next);
        bytes.insert(bytes.end(), table.begin(), table.end());
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        return at;
    }

private:
    bool big_;
};

}  // namespace dng_detail

// The sensor value of photosite (x, y) of the picture's scene: RGGB, the scene's colour there times
// the as-shot neutral, between the black and white levels.
inline uint16_t dngSite(const DngPicture& spec, int x, int y) {
    static constexpr int kPattern[4] = {0, 1, 1, 2};  // R G / G B
    const int c = kPattern[(y & 1) * 2 + (x & 1)];
    const double v = std::clamp(dngScene(x, y, spec.width, spec.height)[c] * spec.asShotNeutral[c], 0.0, 1.0);
    return static_cast<uint16_t>(spec.blackLevel + std::lround(v * (spec.whiteLevel - spec.blackLevel)));
}

inline std::vector<uint8_t> writeDng(const DngPicture& spec) {
    using dng_detail::Entry;
    dng_detail::Builder b(spec.bigEndian);
    b.bytes = spec.bigEndian ? std::vector<uint8_t>{'M', 'M', 0, 42, 0, 0, 0, 0}
                             : std::vector<uint8_t>{'I', 'I', 42, 0, 0, 0, 0, 0};
    std::vector<uint8_t> sites;
    for (int y = 0; y < spec.height; ++y)
        for (int x = 0; x < spec.width; ++x) b.put16(sites, dngSite(spec, x, y));
    const uint32_t rawAt = b.append(sites);
    const uint32_t w = static_cast<uint32_t>(spec.width), h = static_cast<uint32_t>(spec.height);

    std::vector<Entry> raw = {
        b.longs(254, {0}), b.longs(256, {w}), b.longs(257, {h}), b.shorts(258, {16}),
        b.shorts(259, {1}), b.shorts(262, {32803}), b.longs(273, {rawAt}), b.shorts(277, {1}), b.longs(278, {h}),
        b.longs(279, {static_cast<uint32_t>(sites.size())}), b.shorts(284, {1}), b.shorts(33421, {2, 2}),
        b.byteValues(33422, {0, 1, 1, 2}), b.byteValues(50710, {0, 1, 2}), b.shorts(50711, {1}),
        b.shorts(50714, {spec.blackLevel}), b.shorts(50717, {spec.whiteLevel})};
    // Identity, camera, colour: the XYZ (D65) to linear sRGB matrix makes the camera's space sRGB.
    std::vector<Entry> identity = {
        b.ascii(271, "Lumora"), b.ascii(272, spec.model), b.byteValues(50706, {1, 4, 0, 0}),
        b.byteValues(50707, {1, 1, 0, 0}), b.ascii(50708, "Lumora " + spec.model),
        b.rationals(50721, {3.2406, -1.5372, -0.4986, -0.9689, 1.8758, 0.0415, 0.0557, -0.2040, 1.0570}, true),
        b.rationals(50728, {spec.asShotNeutral[0], spec.asShotNeutral[1], spec.asShotNeutral[2]}, false),
        b.shorts(50778, {21})};
    if (spec.orientation != 0) identity.push_back(b.shorts(274, {spec.orientation}));

    uint32_t previewIfd = 0;
    if (!spec.jpegPreview.empty()) {
        const uint32_t jpegAt = b.append(spec.jpegPreview);
        previewIfd = b.directory({b.longs(254, {1}), b.shorts(259, {7}), b.shorts(262, {6}), b.longs(273, {jpegAt}),
                                  b.longs(279, {static_cast<uint32_t>(spec.jpegPreview.size())})});
    }
    uint32_t first = 0;
    if (spec.rawInSubIfd) {
        const uint32_t tw = std::max<uint32_t>(1, w / 4), th = std::max<uint32_t>(1, h / 4);
        std::vector<uint8_t> thumb;
        for (uint32_t y = 0; y < th; ++y)
            for (uint32_t x = 0; x < tw; ++x) {
                const auto c = dngScene(static_cast<int>(x * 4), static_cast<int>(y * 4), spec.width, spec.height);
                for (double v : c) thumb.push_back(static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)));
            }
        const uint32_t thumbAt = b.append(thumb);
        const uint32_t sub = b.directory(raw);
        std::vector<Entry> ifd0 = identity;
        for (Entry e : {b.longs(254, {1}), b.longs(256, {tw}), b.longs(257, {th}), b.shorts(258, {8, 8, 8}),
                        b.shorts(259, {1}), b.shorts(262, {2}), b.longs(273, {thumbAt}), b.shorts(277, {3}),
                        b.longs(278, {th}), b.longs(279, {static_cast<uint32_t>(thumb.size())}),
                        b.shorts(284, {1})}) {
            ifd0.push_back(e);
        }
        std::vector<uint32_t> subs = {sub};
        if (previewIfd) subs.push_back(previewIfd);
        ifd0.push_back(b.longs(330, subs));
        first = b.directory(ifd0);
    } else {
        std::vector<Entry> ifd0 = raw;
        ifd0.insert(ifd0.end(), identity.begin(), identity.end());
        if (previewIfd) ifd0.push_back(b.longs(330, {previewIfd}));
        first = b.directory(ifd0);
    }
    b.patch32(4, first);
    return b.bytes;
}

}  // namespace lumora::test
