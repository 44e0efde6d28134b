#include "decoders/stb_guard.h"

#include <algorithm>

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
        p += 8 + static_cast<size_t>(length) + 4;  // header, data, CRC
    }
    return true;
}

}  // namespace lumora
