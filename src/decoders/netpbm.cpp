/*
 * Turns a Netpbm or PFM file held in memory into an 8-bit frame. decodeNetpbm picks a header
 * reader by the byte after "P"; the reader takes its fields through a Tokenizer and fills a
 * Header, whose dataOffset tells where the pixels start. The sizes and the amount of data are then
 * checked, and a decoder for the kind writes the pixels. The raw decoders index by the header's
 * sizes without looking for the end of the data, so those checks must come first. PFM floats go to
 * the tone mapper instead of being scaled by maxval.
 */
#include "decoders/netpbm.h"

#include "core/memory_budget.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/tone_map.h"
#include "core/pixels.h"

namespace lumora {

namespace {

// The header reader: whitespace is exactly space, tab, carriage return and line feed; "#" runs
// to the next line feed, which then counts as whitespace.
struct Tokenizer {
    const uint8_t* data;
    size_t size;
    size_t pos;

    static bool isSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    static bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

    bool atEnd() const { return pos >= size; }
    // Reads without a bounds check, so callers test atEnd() first.
    uint8_t peek() const { return data[pos]; }

    void skipSpaceAndComments() {
        while (pos < size) {
            if (isSpace(data[pos])) {
                ++pos;
            } else if (data[pos] == '#') {
                while (pos < size && data[pos] != '\n') ++pos;
            } else {
                break;
            }
        }
    }

    // A run of digits, accumulated in 32 bits with wrap-around; stops at the first non-digit,
    // which stays unread.
    uint32_t number() {
        uint32_t value = 0;
        while (pos < size && isDigit(data[pos])) value = value * 10u + (data[pos++] - '0');
        return value;
    }

    // After whitespace and comments, a number that must start with a digit.
    bool requireNumber(int32_t& out) {
        skipSpaceAndComments();
        if (atEnd() || !isDigit(peek())) return false;
        // A number above 2147483647 turns negative here: 4294967295 becomes -1, which the range
        // checks in decodeNetpbm refuse.
        out = static_cast<int32_t>(number());
        return true;
    }

    // After whitespace and comments, a run of bytes above 0x20 (possibly empty at the end).
    std::string token() {
        skipSpaceAndComments();
        const size_t start = pos;
        while (pos < size && data[pos] > 0x20) ++pos;
        return std::string(reinterpret_cast<const char*>(data + start), pos - start);
    }
};

// What a header reader hands to the pixel decoders. The defaults count where a field is absent: a
// bitmap keeps maxval 1 and one channel, and a PAM header without WIDTH or HEIGHT keeps 0, which
// decodeNetpbm refuses.
struct Header {
    uint8_t kind = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t maxval = 1;
    int32_t channels = 1;
    std::string tupleType;
    double scale = 1.0;
    // Counted from the start of the file. It can lie one past the end when the file stops right
    // after its header, so decodeNetpbm clamps it.
    size_t dataOffset = 0;
};

bool readPnmHeader(Tokenizer& t, Header& h) {
    if (!t.requireNumber(h.width) || !t.requireNumber(h.height)) return false;
    switch (h.kind) {
    case '1': h.dataOffset = t.pos; return true;
    // Exactly one byte separates a raw header from its pixels. Skipping whitespace freely would
    // swallow pixel bytes that happen to equal a space or "#".
    case '4': h.dataOffset = t.pos + 1; return true;
    default: break;
    }
    if (!t.requireNumber(h.maxval)) return false;
    h.dataOffset = (h.kind == '5' || h.kind == '6') ? t.pos + 1 : t.pos;
    h.channels = (h.kind == '3' || h.kind == '6') ? 3 : 1;
    return true;
}

// Takes keywords in any order until ENDHDR. A repeated keyword overwrites the earlier value; an
// unknown one is ignored, and the words after it are then read as keywords in their turn.
bool readPamHeader(Tokenizer& t, Header& h) {
    while (true) {
        const std::string key = t.token();
        if (key.empty()) {
            if (t.atEnd()) {
                h.dataOffset = t.size;  // no ENDHDR: the header runs to the end of the file
                return true;
            }
            ++t.pos;  // a control byte is no token; it is passed over like any unknown one
            continue;
        }
        int32_t* field = key == "WIDTH" ? &h.width : key == "HEIGHT" ? &h.height
                        : key == "DEPTH" ? &h.channels : key == "MAXVAL" ? &h.maxval : nullptr;
        if (field) {
            // A keyword without its number is refused rather than guessed.
            if (!t.requireNumber(*field)) return false;
        } else if (key == "TUPLTYPE") {
            h.tupleType = t.token();
        } else if (key == "ENDHDR") {
            h.dataOffset = t.pos + 1;
            return true;
        }
    }
}

bool readPfmHeader(Tokenizer& t, Header& h) {
    h.channels = h.kind == 'F' ? 3 : 1;
    if (!t.requireNumber(h.width) || !t.requireNumber(h.height)) return false;
    const std::string scale = t.token();
    // Only the sign matters later, as decodePfm takes the byte order from it. Text that is no
    // number gives 0 and therefore big-endian.
    h.scale = std::strtod(scale.c_str(), nullptr);
    h.dataOffset = t.pos + 1;
    return true;
}

// (s * 255 + m / 2) / m; samples above maxval lie outside the format and show as 255.
uint8_t scaleSample(uint32_t s, uint32_t m) {
    // The sum is 64-bit because a plain sample can be any 32-bit number. With m = 3, a sample of 2
    // gives (510 + 1) / 3 = 170.
    const uint64_t v = (static_cast<uint64_t>(s) * 255u + m / 2) / m;
    return static_cast<uint8_t>(std::min<uint64_t>(v, 255));
}

// Digits need no separators: "0110" is white, black, black, white. Bytes that are neither digits 0
// and 1 nor a comment are passed over, and digits beyond pixelCount are not read.
void decodePlainBitmap(const uint8_t* data, size_t available, uint64_t pixelCount, uint8_t* out) {
    uint64_t set = 0;
    for (size_t i = 0; i < available && set < pixelCount; ++i) {
        const uint8_t c = data[i];
        if (c == '#') {
            while (i + 1 < available && data[i + 1] != '\n') ++i;
        } else if (c == '0' || c == '1') {
            const uint8_t v = c == '0' ? 255 : 0;
            putPixel(out + set * 4, v, v, v, 255);
            ++set;
        }
    }
}

void decodeRawBitmap(const uint8_t* data, const Header& h, uint8_t* out) {
    // Each row starts on a fresh byte: a width of 10 takes 2 bytes and leaves 6 bits unused.
    const size_t rowBytes = (static_cast<size_t>(h.width) + 7) / 8;
    for (int32_t y = 0; y < h.height; ++y) {
        const uint8_t* row = data + static_cast<size_t>(y) * rowBytes;
        for (int32_t x = 0; x < h.width; ++x) {
            // The highest bit is the leftmost pixel, and a set bit is black. For x = 10 this tests
            // 0x20 in the row's byte 1.
            const uint8_t v = (row[x >> 3] & (0x80 >> (x & 7))) ? 0 : 255;
            putPixel(out, v, v, v, 255);
            out += 4;
        }
    }
}

bool decodePlainSamples(Tokenizer& t, const Header& h, uint64_t pixelCount, uint8_t* out) {
    const uint32_t m = static_cast<uint32_t>(h.maxval);
    for (uint64_t i = 0; i < pixelCount; ++i, out += 4) {
        // Three slots are enough because only P2 and P3 come here, and readPnmHeader gives them 1
        // or 3 channels.
        uint8_t v[3];
        for (int c = 0; c < h.channels; ++c) {
            t.skipSpaceAndComments();
            if (t.atEnd() || !Tokenizer::isDigit(t.peek())) return false;
            v[c] = scaleSample(t.number(), m);
        }
        if (h.channels == 1) putPixel(out, v[0], v[0], v[0], 255);
        else putPixel(out, v[0], v[1], v[2], 255);
    }
    return true;
}

// Serves P5, P6 and P7. One channel is grey, two are grey and alpha, three RGB, four RGB and
// alpha; channels past the fourth are stepped over through pixelBytes.
void decodeRawSamples(const uint8_t* data, const Header& h, uint64_t pixelCount, uint8_t* out) {
    const uint32_t m = static_cast<uint32_t>(h.maxval);
    const bool wide = h.maxval >= 256;
    const size_t sampleSize = wide ? 2 : 1;
    const size_t pixelBytes = static_cast<size_t>(h.channels) * sampleSize;
    const bool blackAndWhite = h.kind == '7' && h.tupleType == "BLACKANDWHITE";
    auto sample = [&](const uint8_t* p, int c) -> uint32_t {
        // Two-byte samples have the high byte first: 0x01 0x02 is 258.
        return wide ? (uint32_t{p[c * 2]} << 8) | p[c * 2 + 1] : p[c];
    };
    for (uint64_t i = 0; i < pixelCount; ++i, data += pixelBytes, out += 4) {
        // Alpha starts at maxval, which scales to 255, so a picture without an alpha channel comes
        // out opaque.
        uint32_t r, g, b, a = m;
        if (h.channels < 3) {
            r = g = b = sample(data, 0);
            if (h.channels == 2) a = sample(data, 1);
        } else {
            r = sample(data, 0);
            g = sample(data, 1);
            b = sample(data, 2);
            if (h.channels >= 4) a = sample(data, 3);
        }
        // Here 0 is black and any other value white, the reverse of the P1 and P4 bits.
        if (blackAndWhite) r = g = b = sample(data, 0) != 0 ? m : 0;
        putPixel(out, scaleSample(r, m), scaleSample(g, m), scaleSample(b, m), scaleSample(a, m));
    }
}

// Shifts build the value independently of the machine's own byte order; memcpy then reinterprets
// the bits without breaking the aliasing rules.
float floatAt(const uint8_t* p, bool littleEndian) {
    const uint32_t bits = littleEndian
        ? p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24)
        : (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// Rows are stored bottom row first; the tone mapper takes them top row first.
bool decodePfm(const uint8_t* data, const Header& h, Frame& frame) {
    const bool littleEndian = h.scale < 0;
    const size_t width = static_cast<size_t>(h.width);
    const size_t height = static_cast<size_t>(h.height);
    const size_t channels = static_cast<size_t>(h.channels);
    // A pixel takes 16 bytes as four floats and 4 in the frame, hence the 20 in the check below.
    std::vector<float> rgba;
    // The floats and the frame tone-mapped from them exist together.
    checkAllocation(AllocationSite::WorkingBuffer, static_cast<uint64_t>(width) * height * 20);
    allocateWorking(rgba, width * height * 4);
    for (size_t row = 0; row < height; ++row) {
        const uint8_t* src = data + row * width * channels * 4;
        // With a height of 3, stored row 0 lands in row 2 of the buffer.
        float* dst = rgba.data() + (height - 1 - row) * width * 4;
        for (size_t x = 0; x < width; ++x, src += channels * 4, dst += 4) {
            if (channels == 3) {
                dst[0] = floatAt(src, littleEndian);
                dst[1] = floatAt(src + 4, littleEndian);
                dst[2] = floatAt(src + 8, littleEndian);
            } else {
                dst[0] = dst[1] = dst[2] = floatAt(src, littleEndian);
            }
            dst[3] = 1.0f;
        }
    }
    return toneMapToFrame(rgba.data(), h.width, h.height, frame);
}

}  // namespace

bool decodeNetpbm(ByteView bytes, Frame& frame) {
    const uint8_t* data = bytes.data();
    const size_t size = bytes.size();
    if (size < 3 || data[0] != 'P') return false;
    Header h;
    h.kind = data[1];
    Tokenizer t{data, size, 2};
    bool parsed = false;
    switch (h.kind) {
    case '1': case '2': case '3': case '4': case '5': case '6': parsed = readPnmHeader(t, h); break;
    case '7': parsed = readPamHeader(t, h); break;
    case 'F': case 'f': parsed = readPfmHeader(t, h); break;
    default: return false;
    }
    if (!parsed) return false;
    // Fields left at 0 or turned negative stop here. A maxval of at least 1 also keeps scaleSample
    // from dividing by zero, and 65535 is the most a two-byte sample holds.
    if (h.width < 1 || h.height < 1 || h.maxval < 1 || h.maxval > 65535) return false;
    const uint64_t pixelCount = static_cast<uint64_t>(h.width) * static_cast<uint64_t>(h.height);
    if (pixelCount > kMaxFramePixels) return false;
    const size_t available = h.dataOffset < size ? size - h.dataOffset : 0;
    const uint8_t* pixels = data + std::min(h.dataOffset, size);

    // The data must be able to fill the picture before anything is allocated for it.
    if (h.kind == 'F' || h.kind == 'f') {
        if (available / 4 / static_cast<uint64_t>(h.channels) < pixelCount) return false;
        return decodePfm(pixels, h, frame);
    }
    const uint64_t sampleSize = h.maxval >= 256 ? 2 : 1;
    switch (h.kind) {
    case '4':
        if (available / ((static_cast<uint64_t>(h.width) + 7) / 8) < static_cast<uint64_t>(h.height)) return false;
        break;
    // Two P3 pixels need 6 numbers, so at least 11 bytes: (11 + 1) / 2 = 6 passes, while 10 bytes
    // give 5 and fail.
    case '2': case '3':
        // Every number takes a digit and all but the last a separator after it.
        if ((static_cast<uint64_t>(available) + 1) / 2 < pixelCount * static_cast<uint64_t>(h.channels)) return false;
        break;
    case '5': case '6': case '7':
        // A P7 depth comes straight from the file. Zero would be a division by zero in the next
        // test, and a negative depth would become a huge unsigned divisor.
        if (h.channels < 1) return false;
        // Dividing rounds down, so a partial pixel at the end does not count, and no product of
        // pixel count, depth and sample size is needed.
        if (available / sampleSize / static_cast<uint64_t>(h.channels) < pixelCount) return false;
        break;
    default: break;  // a short plain bitmap leaves the rest transparent
    }

    // Decoding into a local frame leaves the caller's untouched when a plain sample turns out to
    // be missing.
    Frame decoded;
    if (!allocateFrame(decoded, h.width, h.height)) return false;
    uint8_t* out = decoded.pixels.data();
    switch (h.kind) {
    case '1': decodePlainBitmap(pixels, available, pixelCount, out); break;
    case '4': decodeRawBitmap(pixels, h, out); break;
    case '2': case '3':
        t.pos = h.dataOffset;
        if (!decodePlainSamples(t, h, pixelCount, out)) return false;
        break;
    default:
        decodeRawSamples(pixels, h, pixelCount, out);
        // The samples were written with straight alpha, as P7 stores it beside the colours.
        premultiplyPixels(out, static_cast<size_t>(pixelCount));
        break;
    }
    frame = std::move(decoded);
    return true;
}

}  // namespace lumora
