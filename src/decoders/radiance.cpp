#include "decoders/radiance.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace lumora {

namespace {

// stb_image's memory reader: a byte, or 0 once the data is exhausted.
struct Reader {
    ByteView bytes;
    size_t pos = 0;
    bool atEnd() const { return pos >= bytes.size(); }
    uint8_t get() { return pos < bytes.size() ? bytes[pos++] : 0; }
    void skip(size_t n) { pos = n < bytes.size() - std::min(pos, bytes.size()) ? pos + n : bytes.size(); }
};

// One header line as the library reads it: the byte read last before the end of the data is
// dropped, and only 1023 bytes of a longer line are kept.
std::string headerToken(Reader& r) {
    std::string token;
    char c = static_cast<char>(r.get());
    while (!r.atEnd() && c != '\n') {
        token += c;
        if (token.size() == 1023) {
            while (!r.atEnd() && r.get() != '\n') {
            }
            break;
        }
        c = static_cast<char>(r.get());
    }
    return token;
}

constexpr double kPixelsPerByte = 64.0;
constexpr double kPixelAllowance = 4096.0;

}  // namespace

bool radianceSafeForStb(ByteView bytes) {
    static const char* const kMagic[] = {"#?RADIANCE\n", "#?RGBE\n"};
    bool radiance = false;
    for (const char* magic : kMagic) {
        const size_t n = std::strlen(magic);
        radiance = radiance || (bytes.size() >= n && std::memcmp(bytes.data(), magic, n) == 0);
    }
    if (!radiance) return true;

    Reader r{bytes};
    headerToken(r);  // the magic line
    bool format = false;
    for (std::string token = headerToken(r); !token.empty(); token = headerToken(r)) {
        format = format || token == "FORMAT=32-bit_rle_rgbe";
    }
    if (!format) return true;  // the library refuses it itself
    const std::string size = headerToken(r);
    if (size.compare(0, 3, "-Y ") != 0) return true;
    char* end = nullptr;
    const long height = std::strtol(size.c_str() + 3, &end, 10);
    while (*end == ' ') ++end;
    if (std::strncmp(end, "+X ", 3) != 0) return true;
    const long width = std::strtol(end + 3, nullptr, 10);
    if (width < 1 || height < 1 || width > (1 << 24) || height > (1 << 24)) return true;

    const double pixels = static_cast<double>(width) * static_cast<double>(height);
    const double data = static_cast<double>(bytes.size() - std::min(r.pos, bytes.size()));
    if (pixels > data * kPixelsPerByte + kPixelAllowance) return false;

    // Flat pixels: a short file reads as black, which ends.
    if (width < 8 || width >= 32768) return true;
    for (long y = 0; y < height; ++y) {
        const uint8_t c1 = r.get(), c2 = r.get(), len = r.get();
        // Not run-length encoded: the rest is read flat.
        if (c1 != 2 || c2 != 2 || (len & 0x80)) return true;
        const long length = (long{len} << 8) | r.get();
        if (length != width) return true;  // refused by the library
        for (int channel = 0; channel < 4; ++channel) {
            for (long x = 0; x < width;) {
                // A count read past the end is 0: a dump of nothing, for ever.
                if (r.atEnd()) return false;
                long count = r.get();
                if (count > 128) {
                    r.get();
                    count -= 128;
                } else {
                    r.skip(static_cast<size_t>(count));
                }
                if (count > width - x) return true;  // refused by the library
                x += count;
            }
        }
    }
    return true;
}

bool radianceWithoutFirstLine(ByteView bytes) {
    // The header is short; a file of anything else is not read far.
    constexpr size_t kHeaderLimit = 65536;
    const size_t end = std::min(bytes.size(), kHeaderLimit);
    if (end >= 2 && bytes[0] == '#' && bytes[1] == '?') return false;  // it has a first line
    bool format = false;
    size_t pos = 0;
    for (;;) {
        const size_t start = pos;
        while (pos < end && bytes[pos] != '\n') {
            const uint8_t c = bytes[pos];
            if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;  // header lines are text
            ++pos;
        }
        if (pos == end) return false;
        const std::string line(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                               bytes.begin() + static_cast<std::ptrdiff_t>(pos));
        ++pos;
        if (line.empty()) break;
        format = format || line == "FORMAT=32-bit_rle_rgbe";
    }
    if (!format) return false;
    const size_t sizeLine = pos;
    while (pos < end && bytes[pos] != '\n') ++pos;
    if (pos == end) return false;
    const std::string size(bytes.begin() + static_cast<std::ptrdiff_t>(sizeLine),
                           bytes.begin() + static_cast<std::ptrdiff_t>(pos));
    if (size.compare(0, 3, "-Y ") != 0) return false;
    char* after = nullptr;
    const long height = std::strtol(size.c_str() + 3, &after, 10);
    while (*after == ' ') ++after;
    if (std::strncmp(after, "+X ", 3) != 0) return false;
    const long width = std::strtol(after + 3, nullptr, 10);
    return width > 0 && height > 0;
}

}  // namespace lumora
