/*
 * Flattens pixels one by one, each from its own four bytes alone.
 */
#include "viewer/clipboard.h"

#include "core/pixels.h"

namespace lumora {

void flattenOntoWhite(const uint8_t* source, size_t pixelCount, uint8_t* destination) {
    for (size_t i = 0; i < pixelCount; ++i) {
        const uint8_t* s = source + i * 4;
        uint8_t* d = destination + i * 4;
        for (int c = 0; c < 3; ++c) d[c] = overWhite(s[c], s[3]);
        // Written last: when both buffers are the same, this byte is the alpha that the three
        // colours above still need.
        d[3] = 255;
    }
}

}  // namespace lumora
