#include "decoders/stb_guard.h"

#include <algorithm>
#include <string>
#include <climits>

#include "core/bytes.h"

namespace lumora {

namespace {

// A byte as stb_image reads it: zero past the end of the data.
uint8_t byteAt(ByteView b, size_t i) { return i < b.size() ? b[i] : 0; }

// The tables of one DHT segment whose length field says `length`, starting at `p`.
bool huffmanTablesFit(ByteView b, size_t p, int64_t length) {
    int64_t left = length - 2;
    while (left > 0) {
        if (p >= b.size()) return true;  // the library fails on the missing data
        unsigned codes = 0;
        for (size_t i = 0; i < 16; ++i) codes += byteAt(b, p + 1 + i);
        if (codes > 256) return false;
        p += 17 + codes;
        left -= 17 + static_cast<int64_t>(codes);
    }
    return true;
}

bool isRestartOrStuffing(uint8_t marker) { return marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7); }

}  // namespace

bool jpegSafeForStb(ByteView b) {
    if (b.size() < 2 || b[0] != 0xFF || b[1] != 0xD8) return true;
    size_t p = 2;
    while (p + 1 < b.size()) {
        if (b[p] != 0xFF) {
            ++p;
            continue;
        }
        const uint8_t marker = b[p + 1];
        if (marker == 0xFF) {  // fill byte before a marker
            ++p;
            continue;
        }
        p += 2;
        if (marker == 0xD9) break;  // end of image
        if (marker == 0xD8 || marker == 0x01 || isRestartOrStuffing(marker)) continue;
        if (p + 2 > b.size()) break;
        const size_t length = readBe16(b.data() + p);
        if (marker == 0xC4 && !huffmanTablesFit(b, p + 2, static_cast<int64_t>(length))) return false;
        p += length;
        if (marker == 0xDA) {  // entropy-coded data runs to the next real marker
            while (p + 1 < b.size() && !(b[p] == 0xFF && !isRestartOrStuffing(b[p + 1]))) ++p;
        }
    }
    return true;
}

bool pngSafeForStb(ByteView b) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (b.size() < 8 || !std::equal(signature, signature + 8, b.begin())) return true;
    size_t p = 8;
    while (p + 8 <= b.size()) {
        const uint64_t length = readBe32(b.data() + p);
        if (length > b.size() - p - 8) return false;
        // The library reads nothing after IEND: bytes behind it are not chunks.
        if (std::equal(b.begin() + static_cast<std::ptrdiff_t>(p + 4), b.begin() + static_cast<std::ptrdiff_t>(p + 8),
                       "IEND"))
            break;
        p += 8 + static_cast<size_t>(length) + 4;  // header, data, CRC
    }
    return true;
}

bool tgaSafeForStb(ByteView b) {
    // Only what the library would read as a TGA: it tries every other format first, and those
    // all begin with a signature of their own.
    if (b.size() < 18) return true;
    static const char* const otherSignatures[] = {"\x89PNG", "\xFF\xD8", "BM", "GIF8", "8BPS", "\x53\x80\xF6\x34", "#?",
                                                  "P1", "P2", "P3", "P4", "P5", "P6"};
    for (const char* sig : otherSignatures) {
        const size_t n = std::char_traits<char>::length(sig);
        if (b.size() >= n && std::equal(sig, sig + n, b.begin(), [](char c, uint8_t v) { return static_cast<uint8_t>(c) == v; }))
            return true;
    }
    const uint8_t idLength = b[0], mapType = b[1], imageType = b[2];
    if (mapType > 1) return true;
    const bool rle = imageType >= 9 && imageType <= 11;
    if (!((imageType >= 1 && imageType <= 3) || rle)) return true;
    const uint64_t width = readLe16(b.data() + 12), height = readLe16(b.data() + 14);
    const unsigned bits = b[16];
    if (width == 0 || height == 0) return true;  // the library fails on these itself
    const unsigned indexedBits = (imageType == 1 || imageType == 9) ? bits : 0;
    const uint64_t pixelBytes = indexedBits ? (indexedBits + 7) / 8 : (bits == 15 ? 2 : (bits + 7) / 8);
    if (pixelBytes == 0) return true;
    uint64_t start = 18 + static_cast<uint64_t>(idLength);
    if (mapType == 1) {
        const uint64_t entries = readLe16(b.data() + 5);
        const uint64_t entryBits = b[7];
        start += entries * ((entryBits + 7) / 8);
    }
    const uint64_t data = start < b.size() ? b.size() - start : 0;
    const uint64_t pixels = width * height;
    // Raw pixels take their bytes each; a run-length packet of one header byte and one pixel
    // value stands for at most 128 pixels.
    const uint64_t reachable = rle ? (data / (1 + pixelBytes) + 1) * 128 : data / pixelBytes;
    return pixels <= reachable;
}

namespace {

// stb_image's memory reader: the next byte, or 0 without moving once the data is exhausted.
struct StbReader {
    ByteView bytes;
    size_t pos = 0;
    bool atEnd() const { return pos >= bytes.size(); }
    char get() { return pos < bytes.size() ? static_cast<char>(bytes[pos++]) : '\0'; }
};

bool isPnmSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Whitespace and comment lines before a header field, skipped as the library skips them.
void skipPnmSpace(StbReader& r, char& c) {
    for (;;) {
        while (!r.atEnd() && isPnmSpace(c)) c = r.get();
        if (r.atEnd() || c != '#') break;
        while (!r.atEnd() && c != '\n' && c != '\r') c = r.get();
    }
}

}  // namespace

bool bmpHeightSafeForStb(ByteView b) {
    if (b.size() < 2 || b[0] != 'B' || b[1] != 'M') return true;
    const uint32_t headerSize = byteAt(b, 14) | (uint32_t{byteAt(b, 15)} << 8) | (uint32_t{byteAt(b, 16)} << 16) |
                                (uint32_t{byteAt(b, 17)} << 24);
    // The 12-byte header has 16-bit sizes; the others have the signed 32-bit height at offset 22.
    if (headerSize != 40 && headerSize != 56 && headerSize != 108 && headerSize != 124) return true;
    const uint32_t height = byteAt(b, 22) | (uint32_t{byteAt(b, 23)} << 8) | (uint32_t{byteAt(b, 24)} << 16) |
                            (uint32_t{byteAt(b, 25)} << 24);
    return height != 0x80000000u;
}

bool pnmHeaderSafeForStb(ByteView b) {
    if (b.size() < 2 || b[0] != 'P' || (b[1] != '5' && b[1] != '6')) return true;
    StbReader r{b, 2};
    char c = r.get();
    for (int field = 0; field < 3; ++field) {  // width, height, maximum value
        skipPnmSpace(r, c);
        int64_t value = 0;
        while (!r.atEnd() && c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            if (value > INT_MAX) return false;
            c = r.get();
        }
        if (field == 2 && value > 255) return false;
    }
    return true;
}

bool gifScreenSafeForStb(ByteView b) {
    if (b.size() < 6 || b[0] != 'G' || b[1] != 'I' || b[2] != 'F' || b[3] != '8' || (b[4] != '7' && b[4] != '9') ||
        b[5] != 'a') {
        return true;
    }
    const int64_t width = byteAt(b, 6) | (byteAt(b, 7) << 8);
    const int64_t height = byteAt(b, 8) | (byteAt(b, 9) << 8);
    // Interlaced rows advance by up to eight rows of the screen from a row inside the frame.
    return (height + 7) * width * 4 <= INT_MAX;
}

}  // namespace lumora
