#include "decoders/tiff_orientation.h"

#include "core/bytes.h"

namespace lumora {

uint32_t rawTiffOrientation(ByteView bytes) {
    const uint8_t* d = bytes.data();
    const size_t n = bytes.size();
    if (n <= 15) return 1;
    bool little = false;
    if (d[0] == 'I' && d[1] == 'I') {
        little = true;
    } else if (!(d[0] == 'M' && d[1] == 'M')) {
        return 1;
    }
    auto read16 = [&](uint64_t at) { return little ? readLe16(d + at) : readBe16(d + at); };
    const uint64_t directory = little ? readLe32(d + 4) : readBe32(d + 4);
    if (n < directory + 2) return 1;
    const uint32_t count = read16(directory);
    for (uint32_t i = 0; i < count && i < 200; ++i) {
        const uint64_t entry = directory + 2 + 12ull * i;
        if (entry + 2 > n || read16(entry) != 0x0112) continue;
        if (entry + 12 > n) return 1;
        const uint32_t value = read16(entry + 8);  // type and count are not examined
        return value >= 1 && value <= 8 ? value : 1;
    }
    return 1;
}

}  // namespace lumora
