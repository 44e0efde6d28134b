#include "decoders/heif_items.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/byte_reader.h"
#include "core/memory_budget.h"
#include "core/view_transform.h"

namespace lumora {

namespace {

// One box: its type and where its payload lies in the bytes.
struct Box {
    char type[4] = {};
    uint64_t payload = 0, end = 0;
    bool is(const char* name) const { return std::memcmp(type, name, 4) == 0; }
};

// The box at `at` within [at, limit): size 1 means a 64-bit size follows, 0 the rest of the
// container. False when its header or claimed size does not fit.
bool boxAt(const ByteReader& r, uint64_t at, uint64_t limit, Box& box) {
    if (limit < at || limit - at < 8 || !r.fits(at, 8)) return false;
    uint64_t size = r.be32At(at);
    std::memcpy(box.type, r.data() + at + 4, 4);
    box.payload = at + 8;
    if (size == 1) {
        if (limit - at < 16 || !r.fits(at + 8, 8)) return false;
        size = uint64_t{r.be32At(at + 8)} << 32 | r.be32At(at + 12);
        box.payload = at + 16;
    } else if (size == 0) {
        size = limit - at;
    }
    if (size < box.payload - at || size > limit - at) return false;
    box.end = at + size;
    return true;
}

// The first child of the type in [from, limit).
bool childOf(const ByteReader& r, uint64_t from, uint64_t limit, const char* type, Box& found) {
    Box box;
    for (uint64_t at = from; boxAt(r, at, limit, box); at = box.end) {
        if (box.is(type)) {
            found = box;
            return true;
        }
    }
    return false;
}

// Properties listed for the item, at most this many (a file may list any number).
constexpr size_t kMaxItemProperties = 64;

// The item's properties in the order its 'ipma' entries list them, as boxes of 'ipco'.
std::vector<Box> itemProperties(ByteView file, uint32_t itemId) {
    std::vector<Box> properties;
    const ByteReader r(file);
    Box meta, iprp, ipco;
    if (!childOf(r, 0, file.size(), "meta", meta)) return properties;
    // 'meta' is a full box: version and flags before its children.
    if (!childOf(r, meta.payload + 4, meta.end, "iprp", iprp) || !childOf(r, iprp.payload, iprp.end, "ipco", ipco))
        return properties;
    std::vector<uint16_t> indices;
    Box box;
    for (uint64_t at = iprp.payload; boxAt(r, at, iprp.end, box); at = box.end) {
        if (!box.is("ipma")) continue;
        ByteReader in(r.data(), static_cast<size_t>(box.end));
        in.seek(box.payload);
        const uint8_t version = in.u8();
        const uint32_t flags = uint32_t{in.u8()} << 16 | uint32_t{in.be16()};
        const uint32_t entries = in.be32();
        for (uint32_t e = 0; e < entries && in.ok(); ++e) {
            const uint32_t id = version < 1 ? in.be16() : in.be32();
            const uint8_t count = in.u8();
            for (uint8_t a = 0; a < count && in.ok(); ++a) {
                const uint16_t index = (flags & 1) ? static_cast<uint16_t>(in.be16() & 0x7FFF) : static_cast<uint16_t>(in.u8() & 0x7F);
                if (id == itemId && index != 0 && indices.size() < kMaxItemProperties) indices.push_back(index);
            }
        }
    }
    // Property n is the n-th box of 'ipco'.
    for (uint16_t wanted : indices) {
        uint16_t n = 0;
        for (uint64_t at = ipco.payload; boxAt(r, at, ipco.end, box); at = box.end) {
            if (++n == wanted) {
                properties.push_back(box);
                break;
            }
        }
    }
    return properties;
}

// A signed or unsigned 32-bit fraction of the clean aperture.
struct Fraction {
    double value = 0;
    bool valid = false;
};

Fraction fractionAt(const ByteReader& r, uint64_t at, bool isSigned) {
    const uint32_t n = r.be32At(at), d = r.be32At(at + 4);
    if (d == 0) return {};
    const double numerator = isSigned ? static_cast<double>(static_cast<int32_t>(n)) : static_cast<double>(n);
    return {numerator / static_cast<double>(d), true};
}

// The clean aperture's rectangle in a width x height picture, as libheif rounds it: the left
// edge (width - 1) / 2 + horizontal offset - (aperture width - 1) / 2 rounded down, the right
// edge aperture width - 1 further, rounded to nearest; the same vertically.
bool cropFrame(const ByteReader& r, const Box& clap, Frame& frame) {
    if (clap.end - clap.payload < 32) return true;
    const Fraction cw = fractionAt(r, clap.payload, false), ch = fractionAt(r, clap.payload + 8, false);
    const Fraction ho = fractionAt(r, clap.payload + 16, true), vo = fractionAt(r, clap.payload + 24, true);
    if (!cw.valid || !ch.valid || !ho.valid || !vo.valid) return true;
    const double leftExact = ho.value + (frame.width - 1) / 2.0 - (cw.value - 1) / 2.0;
    const double topExact = vo.value + (frame.height - 1) / 2.0 - (ch.value - 1) / 2.0;
    const double left = std::floor(leftExact), top = std::floor(topExact);
    const double right = std::floor(cw.value - 1 + left + 0.5), bottom = std::floor(ch.value - 1 + top + 0.5);
    if (left < 0 || top < 0 || right >= frame.width || bottom >= frame.height || right < left || bottom < top) return true;
    const int32_t x0 = static_cast<int32_t>(left), y0 = static_cast<int32_t>(top);
    const int32_t w = static_cast<int32_t>(right - left) + 1, h = static_cast<int32_t>(bottom - top) + 1;
    if (w == frame.width && h == frame.height) return true;
    Frame cropped;
    if (!allocateFrame(cropped, w, h)) return false;
    cropped.delayMs = frame.delayMs;
    for (int32_t y = 0; y < h; ++y) {
        std::memcpy(cropped.pixels.data() + static_cast<size_t>(y) * w * 4,
                    frame.pixels.data() + (static_cast<size_t>(y + y0) * frame.width + x0) * 4, static_cast<size_t>(w) * 4);
    }
    frame = std::move(cropped);
    return true;
}

// One of the view transforms applied to the frame.
bool transformFrame(ViewTransform transform, Frame& frame) {
    if (transform == ViewTransform::Identity) return true;
    checkAllocation(AllocationSite::Frame, frame.pixels.size());
    Frame turned;
    if (!applyViewTransform(frame, transform, turned)) return false;
    frame = std::move(turned);
    return true;
}

}  // namespace

bool applyItemTransformations(ByteView file, uint32_t itemId, Frame& frame) {
    const ByteReader r(file);
    for (const Box& p : itemProperties(file, itemId)) {
        if (p.is("clap")) {
            if (!cropFrame(r, p, frame)) return false;
        } else if (p.is("irot") && p.end > p.payload) {
            // Anticlockwise quarter turns: clockwise ones the other way round.
            const int anticlockwise = r.u8At(p.payload) & 3;
            if (!transformFrame(viewTransformAt(static_cast<uint32_t>(4 - anticlockwise) & 3), frame)) return false;
        } else if (p.is("imir") && p.end > p.payload) {
            // Axis 1: left and right exchanged (mirror); axis 0: top and bottom (half a turn, mirrored).
            const bool leftRight = (r.u8At(p.payload) & 1) != 0;
            if (!transformFrame(leftRight ? ViewTransform::Mirror : ViewTransform::TurnHalfMirror, frame)) return false;
        }
    }
    return true;
}

namespace {

// What a codec configuration property says, or false for another property.
bool codingOf(const ByteReader& r, const Box& p, ItemCoding& coding) {
    if (p.is("hvcC")) {
        // hvcC: version, profile, compatibility (4), constraints (6), level, segmentation (2),
        // parallelism, then chroma_format_idc in the low two bits of byte 16.
        if (p.end - p.payload < 17) return false;
        const uint8_t format = r.u8At(p.payload + 16) & 3;
        coding.monochrome = format == 0;
        coding.halvedX = format == 1 || format == 2;
        coding.halvedY = format == 1;
        coding.siting = ChromaSiting::Left;  // HEVC's default (chroma_sample_loc_type 0)
        coding.known = true;
        return true;
    }
    // av1C: marker and version, profile and level, then tier, depth (2), monochrome, subsampling
    // x and y and the chroma sample position in the third byte.
    if (!p.is("av1C") || p.end - p.payload < 3) return false;
    const uint8_t flags = r.u8At(p.payload + 2);
    coding.monochrome = (flags & 0x10) != 0;
    coding.halvedX = (flags & 0x08) != 0;
    coding.halvedY = (flags & 0x04) != 0;
    switch (flags & 3) {
        case 1: coding.siting = ChromaSiting::Left; break;
        case 2: coding.siting = ChromaSiting::TopLeft; break;
        default: coding.siting = ChromaSiting::Centre; break;
    }
    coding.known = true;
    return true;
}

}  // namespace

ItemCoding itemCoding(ByteView file, uint32_t itemId) {
    const ByteReader r(file);
    ItemCoding coding;
    for (const Box& p : itemProperties(file, itemId)) {
        if (codingOf(r, p, coding)) return coding;
    }
    // A grid: its tiles' configuration, the first the property container holds.
    Box meta, iprp, ipco, box;
    if (childOf(r, 0, file.size(), "meta", meta) && childOf(r, meta.payload + 4, meta.end, "iprp", iprp) &&
        childOf(r, iprp.payload, iprp.end, "ipco", ipco)) {
        for (uint64_t at = ipco.payload; boxAt(r, at, ipco.end, box); at = box.end) {
            if (codingOf(r, box, coding)) return coding;
        }
    }
    return ItemCoding();
}

namespace {

// An item's type from its 'infe' entry (versions 2 and 3 name it), by item ID.
struct ItemType {
    uint32_t id = 0;
    char type[4] = {};
};

// Items listed, at most this many (a file may claim any number).
constexpr size_t kMaxItems = 4096;

std::vector<ItemType> itemTypes(const ByteReader& r, const Box& meta) {
    std::vector<ItemType> items;
    Box iinf, infe;
    if (!childOf(r, meta.payload + 4, meta.end, "iinf", iinf)) return items;
    // 'iinf' is a full box: version, flags, then the entry count (16 bits in version 0).
    const uint64_t first = iinf.payload + 4 + (r.u8At(iinf.payload) == 0 ? 2 : 4);
    for (uint64_t at = first; boxAt(r, at, iinf.end, infe) && items.size() < kMaxItems; at = infe.end) {
        if (!infe.is("infe")) continue;
        ByteReader in(r.data(), static_cast<size_t>(infe.end));
        in.seek(infe.payload);
        const uint8_t version = in.u8();
        in.skip(3);  // flags
        if (version < 2) continue;
        ItemType item;
        item.id = version == 2 ? in.be16() : in.be32();
        in.be16();  // item_protection_index
        for (char& c : item.type) c = static_cast<char>(in.u8());
        if (in.ok()) items.push_back(item);
    }
    return items;
}

// An unsigned field of 0, 4 or 8 bytes, as 'iloc' sizes them.
uint64_t sizedField(ByteReader& in, uint8_t bytes) {
    if (bytes == 4) return in.be32();
    if (bytes == 8) {
        const uint64_t high = in.be32();
        return high << 32 | in.be32();
    }
    return 0;
}

// The item's data up to its first `count` bytes ('iloc': in the file or, by construction method
// 1, in 'idat'); false when 'iloc' does not place them within the file.
bool itemDataStart(const ByteReader& r, const Box& meta, uint32_t itemId, size_t count, std::vector<uint8_t>& out) {
    Box iloc, idat;
    if (!childOf(r, meta.payload + 4, meta.end, "iloc", iloc)) return false;
    const bool haveIdat = childOf(r, meta.payload + 4, meta.end, "idat", idat);
    ByteReader in(r.data(), static_cast<size_t>(iloc.end));
    in.seek(iloc.payload);
    const uint8_t version = in.u8();
    in.skip(3);  // flags
    const uint8_t sizes = in.u8(), moreSizes = in.u8();
    const uint8_t offsetSize = sizes >> 4, lengthSize = sizes & 15, baseOffsetSize = moreSizes >> 4;
    const uint8_t indexSize = (version == 1 || version == 2) ? (moreSizes & 15) : 0;
    const uint32_t itemCount = version < 2 ? in.be16() : in.be32();
    for (uint32_t i = 0; i < itemCount && in.ok(); ++i) {
        const uint32_t id = version < 2 ? in.be16() : in.be32();
        const uint8_t construction = (version == 1 || version == 2) ? (in.be16() & 15) : 0;
        in.be16();  // data_reference_index
        const uint64_t base = sizedField(in, baseOffsetSize);
        const uint16_t extents = in.be16();
        for (uint16_t e = 0; e < extents && in.ok(); ++e) {
            sizedField(in, indexSize);
            const uint64_t offset = sizedField(in, offsetSize);
            uint64_t length = sizedField(in, lengthSize);
            if (id != itemId || out.size() >= count) continue;
            uint64_t start = 0, limit = r.size();
            if (construction == 1) {
                if (!haveIdat) return false;
                start = idat.payload;
                limit = idat.end;
            } else if (construction != 0) {
                return false;
            }
            // Length 0: the rest of the data.
            if (base > limit - start || offset > limit - start - base) return false;
            const uint64_t at = start + base + offset;
            if (length == 0) length = limit - at;
            if (length > limit - at) return false;
            const uint64_t take = std::min<uint64_t>(length, count - out.size());
            out.insert(out.end(), r.data() + at, r.data() + at + take);
        }
        if (id == itemId) return in.ok();
    }
    return false;
}

}  // namespace

bool gridsWithinTheirExtents(ByteView file) {
    const ByteReader r(file);
    Box meta;
    if (!childOf(r, 0, file.size(), "meta", meta)) return true;
    for (const ItemType& item : itemTypes(r, meta)) {
        if (std::memcmp(item.type, "grid", 4) != 0) continue;
        // ImageGrid: version, flags, rows - 1, columns - 1, then the output width and height, 32
        // bits each when flags bit 0 is set, else 16.
        std::vector<uint8_t> grid;
        if (!itemDataStart(r, meta, item.id, 12, grid) || grid.size() < 8) return false;
        const bool wide = (grid[1] & 1) != 0;
        if (wide && grid.size() < 12) return false;
        const ByteReader g(ByteView(grid.data(), grid.size()));
        const uint32_t width = wide ? g.be32At(4) : g.be16At(4);
        const uint32_t height = wide ? g.be32At(8) : g.be16At(6);
        bool extentsFound = false;
        for (const Box& p : itemProperties(file, item.id)) {
            // ispe: version and flags, then the width and height.
            if (!p.is("ispe") || p.end - p.payload < 12) continue;
            extentsFound = true;
            if (width > r.be32At(p.payload + 4) || height > r.be32At(p.payload + 8)) return false;
        }
        if (!extentsFound) return false;
    }
    return true;
}

}  // namespace lumora
