#include "load/picture_header.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/byte_reader.h"
#include "core/bytes.h"
#include "core/file_replace.h"
#include "core/memory_budget.h"
#include "core/tiff_block.h"
#include "decoders/jpeg2000.h"
#include "decoders/jxl.h"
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
        case FormatRoute::Avif:
        case FormatRoute::Heif:
            // An ISO base media file: its first box is the file type box.
            size = ClaimedSize();
            return head.size() >= 12 && std::equal(head.begin() + 4, head.begin() + 8, "ftyp");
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
    const uint64_t limit = budget ? budget->limit() : memoryBudgetBytes();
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
