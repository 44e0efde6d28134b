/*
 * Checks that flattenOntoWhite turns premultiplied BGRA pixels into opaque ones on white, both
 * into a separate buffer and in place.
 */
#include <gtest/gtest.h>

#include <vector>

#include "viewer/clipboard.h"

using namespace lumora;

TEST(Clipboard, FlattensPremultipliedPixelsOntoWhite) {
    // blue, green, red, alpha (premultiplied)
    std::vector<uint8_t> pixels = {0, 0, 128, 128,  10, 20, 30, 255,  0, 0, 0, 0,  200, 0, 0, 200};
    // White adds 255 - alpha to each colour channel: alpha 128 adds 127, so 0, 0, 128 becomes 127,
    // 127, 255.
    const std::vector<uint8_t> expected = {127, 127, 255, 255,  10, 20, 30, 255,  255, 255, 255, 255,  255, 55, 55, 255};
    std::vector<uint8_t> out(pixels.size());
    flattenOntoWhite(pixels.data(), 4, out.data());
    EXPECT_EQ(out, expected);
    flattenOntoWhite(pixels.data(), 4, pixels.data());  // in place
    EXPECT_EQ(pixels, expected);
}
