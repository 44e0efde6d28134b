#include "load/picture_header.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/byte_reader.h"
#include "core/bytes.h"
#include "core/file_replace.h"
#include "core/load_context.h"
#include "core/memory_budget.h"
#include "core/tiff_block.h"
#include "decoders/jpeg2000.h"
#include "decoders/jxl.h"
#include "decoders/tiff.h"
#include "decoders/webp.h"

namespace lumora {

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// PNG: the signature, then IHDR's length, type, width and height, big-endian.
struct PngStart {
    static constexpr size_t kSize = 24;
    static constexpr size_t kChunkType = 12;
    static constexpr size_t kWidth = 16;
    static constexpr size_t kHeight = 20;
};

// GIF: "GIF87a" or "GIF89a", then the logical screen's width and height, little-endian.
struct GifStart {
    static constexpr size_t kSize = 10;
    static constexpr size_t kWidth = 6;
    static constexpr size_t kHeight = 8;
};

// BMP: the 14-byte file header, then the info header's size, width and height (a negative height
// is a top-down picture), little-endian.
struct BmpStart {
    static constexpr size_t kSize = 26;
    static constexpr size_t kInfoSize = 14;
    static constexpr size_t kWidth = 18;
    static constexpr size_t kHeight = 22;
};

bool jpegFrameSize(ByteView b, ClaimedSize& size) {
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return false;
    size_t pos = 2;
    while (pos < b.size()) {
        while (pos < b.size() && b[pos] != 0xFF) ++pos;  // stray bytes
        while (pos < b.size() && b[pos] == 0xFF) ++pos;  // fill bytes
        if (pos >= b.size()) return false;
        const uint8_t marker = b[pos++];
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (marker == 0xD9 || marker == 0xDA || pos + 2 > b.size()) return false;
        const size_t length = readBe16(b.data() + pos);
        if (length < 2 || length > b.size() - pos) return false;
        const bool startOfFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (startOfFrame) {
            // Precision, then the number of lines and of samples per line.
            if (length < 2 + 5) return false;
            size.height = readBe16(b.data() + pos + 3);
            size.width = readBe16(b.data() + pos + 5);
            size.exact = true;
            return size.width > 0 && size.height > 0;
        }
        pos += length;
    }
    return false;
}

}  // namespace

bool claimedPictureSize(ByteView b, ClaimedSize& size) {
    size = ClaimedSize();
    if (jpegFrameSize(b, size)) return true;
    size = ClaimedSize();
    const ByteReader r(b);
    if (r.fits(0, PngStart::kSize) && std::equal(kPngSignature, kPngSignature + 8, b.begin()) &&
        r.idAt(PngStart::kChunkType, "IHDR")) {
        size.width = r.be32At(PngStart::kWidth);
        size.height = r.be32At(PngStart::kHeight);
        size.exact = true;
        // PNG sizes are at most 2^31 - 1.
        return size.width > 0 && size.height > 0 && size.width <= INT32_MAX && size.height <= INT32_MAX;
    }
    if (r.fits(0, GifStart::kSize) && (r.idAt(0, "GIF8") && (b[4] == '7' || b[4] == '9') && b[5] == 'a')) {
        size.width = r.le16At(GifStart::kWidth);
        size.height = r.le16At(GifStart::kHeight);
        size.exact = false;
        return size.width > 0 && size.height > 0;
    }
    if (r.fits(0, BmpStart::kSize) && b[0] == 'B' && b[1] == 'M') {
        if (r.le32At(BmpStart::kInfoSize) < 40) return false;  // the old core header
        const int32_t w = static_cast<int32_t>(r.le32At(BmpStart::kWidth));
        const int32_t h = static_cast<int32_t>(r.le32At(BmpStart::kHeight));
        if (w <= 0 || h == 0 || h == INT32_MIN) return false;
        size.width = static_cast<uint32_t>(w);
        size.height = static_cast<uint32_t>(h < 0 ? -h : h);
        size.exact = true;
        return true;
    }
    return false;
}

namespace {

// One box of an ISO base media file: 32-bit size and type, a 64-bit size when the first is 1,
// to the end of its parent when it is 0.
struct IsoBox {
    uint64_t start = 0;  // its header
    uint64_t body = 0;   // its contents
    uint64_t end = 0;
    char type[5] = {};
};

// The box at `at` inside [at, limit); false when its header or size does not fit.
bool readIsoBox(const ByteReader& r, uint64_t at, uint64_t limit, IsoBox& box) {
    if (!r.fits(at, 8) || at + 8 > limit) return false;
    uint64_t size = r.be32At(at);
    box.start = at;
    box.body = at + 8;
    if (size == 1) {
        if (!r.fits(at + 8, 8) || at + 16 > limit) return false;
        size = (uint64_t{r.be32At(at + 8)} << 32) | r.be32At(at + 12);
        box.body = at + 16;
    } else if (size == 0) {
        size = limit - at;
    }
    if (size < box.body - at || size > limit - at) return false;
    box.end = at + size;
    std::memcpy(box.type, r.data() + at + 4, 4);
    return true;
}

// The first child of [from, to) of the type; false when none is found before the bytes end.
bool findIsoBox(const ByteReader& r, uint64_t from, uint64_t to, const char* type, IsoBox& found) {
    IsoBox box;
    for (uint64_t at = from; at < to && readIsoBox(r, at, to, box); at = box.end) {
        if (std::memcmp(box.type, type, 4) == 0) {
            found = box;
            return true;
        }
        if (box.end <= at) return false;
    }
    return false;
}

}  // namespace

// meta (a full box) holds pitm (the primary item's id: 16 bits in version 0, 32 after) and iprp,
// whose ipco lists properties (1-based) and whose ipma associates items with them: per entry the
// item's id (16 or 32 bits by version), a count, and per association an index of 7 bits (15
// with flag 1). The primary item's ispe (a full box) holds its width and height.
bool heifPrimarySize(ByteView head, uint32_t& width, uint32_t& height) {
    const ByteReader r(head);
    const uint64_t size = head.size();
    IsoBox meta, pitm, iprp, ipco, ipma;
    if (!findIsoBox(r, 0, size, "meta", meta) || meta.body + 4 > meta.end) return false;
    const uint64_t children = meta.body + 4;
    if (!findIsoBox(r, children, meta.end, "pitm", pitm) || !findIsoBox(r, children, meta.end, "iprp", iprp)) return false;
    const uint8_t pitmVersion = r.u8At(pitm.body);
    const uint32_t primary = pitmVersion == 0 ? r.be16At(pitm.body + 4) : r.be32At(pitm.body + 4);
    if (!findIsoBox(r, iprp.body, iprp.end, "ipco", ipco) || !findIsoBox(r, iprp.body, iprp.end, "ipma", ipma))
        return false;
    const uint8_t version = r.u8At(ipma.body);
    const bool wideIndex = (r.u8At(ipma.body + 3) & 1) != 0;
    ByteReader cursor(head.subspan(0, static_cast<size_t>(ipma.end)));
    cursor.seek(ipma.body + 4);
    const uint32_t entries = cursor.be32();
    for (uint32_t e = 0; e < entries && cursor.ok(); ++e) {
        const uint32_t item = version < 1 ? cursor.be16() : cursor.be32();
        const uint8_t count = cursor.u8();
        for (uint8_t a = 0; a < count && cursor.ok(); ++a) {
            const uint32_t index = wideIndex ? (cursor.be16() & 0x7FFFu) : (cursor.u8() & 0x7Fu);
            if (item != primary || index == 0) continue;
            // The index-th property of ipco.
            IsoBox property;
            uint64_t at = ipco.body;
            uint32_t n = 0;
            while (at < ipco.end && readIsoBox(r, at, ipco.end, property)) {
                if (++n == index) break;
                at = property.end;
            }
            if (n != index || std::memcmp(property.type, "ispe", 4) != 0 || property.body + 12 > property.end) continue;
            width = r.be32At(property.body + 4);
            height = r.be32At(property.body + 8);
            return width > 0 && height > 0;
        }
    }
    return false;
}

bool libraryPictureHeader(FormatRoute route, ByteView head, ClaimedSize& size) {
    size = ClaimedSize();
    size.exact = true;
    switch (route) {
        case FormatRoute::Webp: return readWebpSize(head, size.width, size.height);
        case FormatRoute::JpegXl: return readJxlSize(head, size.width, size.height);
        case FormatRoute::Jpeg2000: {
            Jpeg2000Header header;
            if (!readJpeg2000Header(head, header)) return false;
            size.width = header.width;
            size.height = header.height;
            return true;
        }
        case FormatRoute::Tiff: {
            // The first directory may lie beyond the first bytes: then the size is not known yet.
            TiffHeader header;
            if (!readTiffHeader(head, header)) return false;
            size.width = header.width;
            size.height = header.height;
            return true;
        }
        case FormatRoute::Avif:
        case FormatRoute::Heif:
            // An ISO base media file: its first box is the file type box. The primary picture's
            // size is in its spatial extents property, when the meta box lies in the first bytes.
            size = ClaimedSize();
            if (head.size() < 12 || !std::equal(head.begin() + 4, head.begin() + 8, "ftyp")) return false;
            if (heifPrimarySize(head, size.width, size.height)) size.exact = true;
            return true;
        default: return false;
    }
}

bool builtInPictureHeader(FormatRoute route, ByteView head) {
    const ByteReader r(head);
    const auto startsWith = [&](const char* text) {
        const size_t n = std::char_traits<char>::length(text);
        return head.size() >= n && std::equal(text, text + n, head.begin());
    };
    switch (route) {
        case FormatRoute::Qoi: return startsWith("qoif");
        case FormatRoute::Ilbm: return r.idAt(0, "FORM") && (r.idAt(8, "ILBM") || r.idAt(8, "PBM "));
        case FormatRoute::Netpbm:
            return head.size() >= 2 && head[0] == 'P' &&
                   ((head[1] >= '1' && head[1] <= '7') || head[1] == 'F' || head[1] == 'f');
        case FormatRoute::Pcx: return head.size() >= 128 && head[0] == 0x0A && head[1] <= 5 && head[2] <= 1;
        case FormatRoute::Dcx: return r.le32At(0) == 0x3ADE68B1u;
        case FormatRoute::Xpm: return startsWith("/* XPM */");
        case FormatRoute::Xbm: return startsWith("#define");
        case FormatRoute::SunRaster: return r.be32At(0) == 0x59A66A95u;
        case FormatRoute::Sgi: return r.be16At(0) == 474;
        case FormatRoute::Radiance: return startsWith("#?");
        case FormatRoute::Exr: return r.le32At(0) == 0x01312F76u;
        case FormatRoute::Icns: return startsWith("icns");
        case FormatRoute::AnimatedCursor: return r.idAt(0, "RIFF") && r.idAt(8, "ACON");
        case FormatRoute::AmigaIcon: return r.be16At(0) == 0xE310;
        case FormatRoute::Emf: return r.le32At(0) == 1 && r.idAt(40, " EMF");
        case FormatRoute::Wmf: return r.le32At(0) == 0x9AC6CDD7u || r.le32At(0) == 0x00090001u;
        case FormatRoute::Svg: {
            size_t at = startsWith("\xEF\xBB\xBF") ? 3 : 0;  // a UTF-8 byte order mark
            while (at < head.size() && (head[at] == ' ' || head[at] == '\t' || head[at] == '\r' || head[at] == '\n')) ++at;
            return at < head.size() && head[at] == '<';
        }
        default: return false;
    }
}

bool rawContainerHeader(ByteView head) {
    const auto startsAt = [head](size_t offset, std::string_view mark) {
        return head.size() >= offset + mark.size() && std::memcmp(head.data() + offset, mark.data(), mark.size()) == 0;
    };
    if (startsAt(4, "ftypcrx ") || (startsAt(0, "II") && startsAt(6, "HEAPCCDR")) || startsAt(0, "FUJIFILM") ||
        startsAt(0, std::string_view("\0MRM", 4)) || startsAt(0, "FOVb")) {
        return true;
    }
    const std::optional<TiffBlock> block = TiffBlock::open(head);
    if (!block) return false;
    const uint16_t mark = block->u16(2);
    constexpr uint16_t kTiff = 42, kOlympus = 0x4F52, kOlympusS = 0x5352, kPanasonic = 0x55;
    if (mark != kTiff && mark != kOlympus && mark != kOlympusS && mark != kPanasonic) return false;
    const uint64_t directory = block->firstDirectory();
    if (directory < 8) return false;
    if (directory + 2 > head.size()) return head.size() >= kPictureHeaderBytes;
    return block->u16(directory) > 0;
}

bool startsWithJpegMarker(ByteView bytes) {
    return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

bool fitsMemoryBudget(uint64_t pixels) {
    const LoadBudget* budget = LoadBudget::current();
    const uint64_t limit = budget ? budget->limit() : currentLoadContext().budgetLimit();
    return pixels <= limit / 4;
}

std::vector<uint8_t> jpegHeaderSegments(ByteView b) {
    size_t i = 2;
    while (i + 4 <= b.size() && b[i] == 0xFF) {
        const uint8_t marker = b[i + 1];
        if (marker == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        const size_t length = readBe16(b.data() + i + 2);
        if (length < 2 || length > b.size() - i - 2) return {};
        i += 2 + length;
        if (marker == 0xDA) {
            std::vector<uint8_t> head(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(i));
            head.push_back(0xFF);
            head.push_back(0xD9);
            return head;
        }
    }
    return {};
}

bool readFilePrefix(const std::wstring& path, uint32_t limit, std::vector<uint8_t>& bytes) {
    const FileOperations& files = fileOperations();
    FileHandle file = kNoFile;
    uint32_t code = 0;
    bytes.clear();
    if (!files.openForReading(path, file, code)) return false;
    uint64_t size = 0;
    const bool ok = files.getSize(file, size, code);
    if (ok) {
        bytes.resize(static_cast<size_t>(std::min<uint64_t>(size, limit)));
        size_t total = 0;
        uint32_t got = 0;
        while (total < bytes.size() &&
               files.read(file, bytes.data() + total, static_cast<uint32_t>(bytes.size() - total), got, code) && got > 0)
            total += got;
        bytes.resize(total);
    }
    files.close(file, code);
    return ok;
}

}  // namespace lumora
