#include "decoders/icns.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/bytes.h"
#include "decoders/jpeg2000.h"

namespace lumora {

namespace {

// Only the content decides: the type codes of PNG elements vary between system versions.
bool isPngElement(const uint8_t* data, size_t size) {
    return size > 8 && data[0] == 0x89 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G';
}

// JPEG 2000 elements: a JP2 file (its signature box) or a bare codestream (SOC, then SIZ).
bool isJpeg2000Element(const uint8_t* data, size_t size) {
    static constexpr uint8_t kSignatureBox[12] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    if (size >= 12 && std::equal(kSignatureBox, kSignatureBox + 12, data)) return true;
    return size >= 4 && data[0] == 0xFF && data[1] == 0x4F && data[2] == 0xFF && data[3] == 0x51;
}

// The largest element of an icon file is 1024 x 1024; a JPEG 2000 element claiming more is refused
// before the library allocates it.
constexpr uint64_t kMaxElementPixels = 1024 * 1024;

constexpr uint32_t fourCc(const char (&t)[5]) {
    return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) |
           uint32_t(uint8_t(t[3]));
}

// The classic elements, which have no signature of their own: their type code gives their size and
// depth. Each names the element that holds its mask: an 8-bit mask for the 24-bit icons (with the
// 1-bit icon-and-mask element of the same size as second choice), the 1-bit element's second half
// for the others. 'ICON' has no mask.
struct ClassicKind {
    uint32_t type;
    int width;
    int height;
    int depth;  // 32 (run-length coded "ARGB" planes), 24 (run-length coded planes), 8, 4 or 1
    uint32_t mask8;
    uint32_t mask1;
};

constexpr ClassicKind kClassicKinds[] = {
    {fourCc("ic05"), 32, 32, 32, 0, 0},
    {fourCc("ic04"), 16, 16, 32, 0, 0},
    {fourCc("it32"), 128, 128, 24, fourCc("t8mk"), 0},
    {fourCc("ih32"), 48, 48, 24, fourCc("h8mk"), fourCc("ich#")},
    {fourCc("il32"), 32, 32, 24, fourCc("l8mk"), fourCc("ICN#")},
    {fourCc("is32"), 16, 16, 24, fourCc("s8mk"), fourCc("ics#")},
    {fourCc("ich8"), 48, 48, 8, 0, fourCc("ich#")},
    {fourCc("icl8"), 32, 32, 8, 0, fourCc("ICN#")},
    {fourCc("ics8"), 16, 16, 8, 0, fourCc("ics#")},
    {fourCc("icm8"), 16, 12, 8, 0, fourCc("icm#")},
    {fourCc("ich4"), 48, 48, 4, 0, fourCc("ich#")},
    {fourCc("icl4"), 32, 32, 4, 0, fourCc("ICN#")},
    {fourCc("ics4"), 16, 16, 4, 0, fourCc("ics#")},
    {fourCc("icm4"), 16, 12, 4, 0, fourCc("icm#")},
    {fourCc("ich#"), 48, 48, 1, 0, fourCc("ich#")},
    {fourCc("ICN#"), 32, 32, 1, 0, fourCc("ICN#")},
    {fourCc("ics#"), 16, 16, 1, 0, fourCc("ics#")},
    {fourCc("icm#"), 16, 12, 1, 0, fourCc("icm#")},
    {fourCc("ICON"), 32, 32, 1, 0, 0},
};

const ClassicKind* classicKind(uint32_t type) {
    for (const ClassicKind& k : kClassicKinds) {
        if (k.type == type) return &k;
    }
    return nullptr;
}

// The standard 16-colour palette of the classic Mac OS (its 16-bit values taken to their high byte).
constexpr uint8_t kMac16[16][3] = {
    {0xFF, 0xFF, 0xFF}, {0xFC, 0xF3, 0x05}, {0xFF, 0x64, 0x02}, {0xDD, 0x08, 0x06}, {0xF2, 0x08, 0x84}, {0x46, 0x00, 0xA5},
    {0x00, 0x00, 0xD4}, {0x02, 0xAB, 0xEA}, {0x1F, 0xB7, 0x14}, {0x00, 0x64, 0x11}, {0x56, 0x2C, 0x05}, {0x90, 0x71, 0x3A},
    {0xC0, 0xC0, 0xC0}, {0x80, 0x80, 0x80}, {0x40, 0x40, 0x40}, {0x00, 0x00, 0x00},
};

// The standard 256-colour palette of the classic Mac OS: the 6 x 6 x 6 cube from white down
// without black, then ramps of ten shades each of red, green, blue and grey, then black.
std::array<uint8_t, 3> mac256(unsigned index) {
    static constexpr uint8_t kCube[6] = {0xFF, 0xCC, 0x99, 0x66, 0x33, 0x00};
    static constexpr uint8_t kRamp[10] = {0xEE, 0xDD, 0xBB, 0xAA, 0x88, 0x77, 0x55, 0x44, 0x22, 0x11};
    if (index < 215) return {kCube[index / 36], kCube[index / 6 % 6], kCube[index % 6]};
    if (index == 255) return {0, 0, 0};
    const unsigned ramp = (index - 215) / 10;
    const uint8_t v = kRamp[(index - 215) % 10];
    if (ramp == 0) return {v, 0, 0};
    if (ramp == 1) return {0, v, 0};
    if (ramp == 2) return {0, 0, v};
    return {v, v, v};
}

struct ElementRef {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// One plane of a run-length coded 24-bit icon: a control byte below 0x80 copies that many plus one
// bytes, one of 0x80 or more repeats the next byte that many minus 125 times. A run that passes
// the plane's end is cut there; data that ends before the plane is full fails.
bool unpackPlane(const uint8_t*& p, const uint8_t* end, uint8_t* out, size_t count) {
    size_t filled = 0;
    while (filled < count) {
        if (p >= end) return false;
        const unsigned control = *p++;
        if (control < 0x80) {
            const size_t n = control + 1u;
            if (static_cast<size_t>(end - p) < n) return false;
            const size_t take = std::min(n, count - filled);
            for (size_t i = 0; i < take; ++i) out[(filled + i) * 4] = p[i];
            p += n;
            filled += take;
        } else {
            if (p >= end) return false;
            const uint8_t value = *p++;
            const size_t take = std::min<size_t>(control - 125u, count - filled);
            for (size_t i = 0; i < take; ++i) out[(filled + i) * 4] = value;
            filled += take;
        }
    }
    return true;
}

// Bit `i` of a 1-bit picture whose rows are width / 8 bytes.
bool bitAt(const uint8_t* bits, size_t i) { return (bits[i / 8] >> (7 - i % 8)) & 1; }

// The classic element decoded into straight RGBA; masks come from `masks` (by type).
bool decodeClassic(const ClassicKind& kind, ElementRef element, const std::vector<std::pair<uint32_t, ElementRef>>& masks,
                   Frame& frame) {
    const size_t count = static_cast<size_t>(kind.width) * static_cast<size_t>(kind.height);
    auto findMask = [&](uint32_t type, size_t minimum) -> const uint8_t* {
        if (type == 0) return nullptr;
        for (const auto& [t, ref] : masks) {
            if (t == type && ref.size >= minimum) return ref.data;
        }
        return nullptr;
    };
    std::vector<uint8_t> rgba(count * 4, 255);
    if (kind.depth == 24) {
        const uint8_t* p = element.data;
        const uint8_t* end = element.data + element.size;
        if (kind.type == fourCc("it32")) {
            if (element.size < 4) return false;
            p += 4;  // the 128 x 128 icon's data starts with four bytes of zeroes
        }
        for (int channel = 0; channel < 3; ++channel) {
            if (!unpackPlane(p, end, rgba.data() + channel, count)) return false;
        }
    } else if (kind.depth == 32) {
        // "ARGB", then the alpha, red, green and blue planes, each run-length coded.
        const uint8_t* p = element.data;
        const uint8_t* end = element.data + element.size;
        if (element.size < 4 || !std::equal(p, p + 4, "ARGB")) return false;
        p += 4;
        for (const int channel : {3, 0, 1, 2}) {
            if (!unpackPlane(p, end, rgba.data() + channel, count)) return false;
        }
    } else {
        const size_t rowBits = static_cast<size_t>(kind.width) * static_cast<size_t>(kind.depth);
        const size_t bytes = rowBits / 8 * static_cast<size_t>(kind.height);
        if (element.size < bytes) return false;
        for (size_t i = 0; i < count; ++i) {
            std::array<uint8_t, 3> c{};
            if (kind.depth == 8) {
                c = mac256(element.data[i]);
            } else if (kind.depth == 4) {
                const unsigned index = (element.data[i / 2] >> (i % 2 ? 0 : 4)) & 0x0F;
                c = {kMac16[index][0], kMac16[index][1], kMac16[index][2]};
            } else {
                const uint8_t v = bitAt(element.data, i) ? 0 : 255;  // a set bit is black
                c = {v, v, v};
            }
            std::copy(c.begin(), c.end(), rgba.begin() + static_cast<std::ptrdiff_t>(i * 4));
        }
    }
    // Alpha: the 8-bit mask, else the second half of the 1-bit icon-and-mask element, else opaque.
    if (const uint8_t* mask8 = findMask(kind.mask8, count)) {
        for (size_t i = 0; i < count; ++i) rgba[i * 4 + 3] = mask8[i];
    } else if (const uint8_t* pair = findMask(kind.mask1, count / 8 * 2)) {
        const uint8_t* mask1 = pair + count / 8;
        for (size_t i = 0; i < count; ++i) rgba[i * 4 + 3] = bitAt(mask1, i) ? 255 : 0;
    }
    if (!allocateFrame(frame, kind.width, kind.height)) return false;
    rgbaToPremultipliedBgra(rgba.data(), count, frame.pixels.data());
    return true;
}

// Classic elements rank by area, then by depth; PNG pictures rank above any classic element of
// the same area.
int rankOf(int depth) { return depth >= 24 ? 3 : depth == 8 ? 2 : depth == 4 ? 1 : 0; }
constexpr int kPngRank = 4;  // PNG and JPEG 2000 elements

}  // namespace

bool decodeIcns(ByteView bytes, LoadedImage& image, const EmbeddedDecodeFn& decodeEmbedded) {
    const uint8_t* data = bytes.data();
    const size_t size = bytes.size();
    if (!decodeEmbedded || size < 16 || data[0] != 'i' || data[1] != 'c' || data[2] != 'n' || data[3] != 's') {
        return false;
    }

    Frame kept;
    uint64_t keptArea = 0;
    int keptRank = -1;
    auto offer = [&](Frame& frame, int rank) {
        const uint64_t area = static_cast<uint64_t>(frame.width) * static_cast<uint64_t>(frame.height);
        // Among equals the first of the higher rank wins.
        if (keptRank < 0 || area > keptArea || (area == keptArea && rank > keptRank)) {
            kept = std::move(frame);
            keptArea = area;
            keptRank = rank;
        }
    };

    std::vector<std::pair<uint32_t, ElementRef>> classics;  // every element not PNG, by type
    size_t pos = 8;
    while (size - pos >= 8) {
        const uint32_t length = readBe32(data + pos + 4);
        if (length < 8 || length > size - pos) break;  // a damaged length ends the walk
        const uint8_t* element = data + pos + 8;
        const size_t elementSize = length - 8;
        if (isPngElement(element, elementSize)) {
            Frame frame;
            if (decodeEmbedded(element, elementSize, frame)) offer(frame, kPngRank);
        } else if (isJpeg2000Element(element, elementSize)) {
            LoadedImage picture;
            if (decodeJpeg2000(ByteView(element, elementSize), picture, kMaxElementPixels) && !picture.frames.empty()) {
                offer(picture.frames.front(), kPngRank);
            }
        } else {
            classics.push_back({readBe32(data + pos), ElementRef{element, elementSize}});
        }
        pos += length;
    }

    // The classic pictures, best first; the first that decodes is offered (masks need the whole
    // list, so they are decoded after the walk).
    std::vector<std::pair<const ClassicKind*, ElementRef>> pictures;
    for (const auto& [type, ref] : classics) {
        if (const ClassicKind* kind = classicKind(type)) pictures.push_back({kind, ref});
    }
    std::stable_sort(pictures.begin(), pictures.end(), [](const auto& a, const auto& b) {
        const int areaA = a.first->width * a.first->height, areaB = b.first->width * b.first->height;
        if (areaA != areaB) return areaA > areaB;
        return rankOf(a.first->depth) > rankOf(b.first->depth);
    });
    for (const auto& [kind, ref] : pictures) {
        const uint64_t area = static_cast<uint64_t>(kind->width) * static_cast<uint64_t>(kind->height);
        if (keptRank >= 0 && (area < keptArea || (area == keptArea && rankOf(kind->depth) <= keptRank))) break;
        Frame frame;
        if (decodeClassic(*kind, ref, classics, frame)) {
            offer(frame, rankOf(kind->depth));
            break;
        }
    }

    if (keptRank < 0) return false;
    kept.delayMs = 100;
    image.frames.push_back(std::move(kept));
    return true;
}

}  // namespace lumora
