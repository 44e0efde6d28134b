// Helpers shared by the decoder tests that compare against netpbm's and ImageMagick's readings.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.h"
#include "load/dispatcher.h"
#include "test_support.h"

namespace lumora::test {

inline Frame decodeFileWith(const DecodeFn& decode, const std::string& path) {
    Frame frame;
    const std::vector<uint8_t> bytes = readBytes(path);
    EXPECT_TRUE(decode(ByteView(bytes.data(), bytes.size()), frame)) << path;
    return frame;
}

inline bool decodeVector(const DecodeFn& decode, const std::vector<uint8_t>& bytes, Frame& frame) {
    frame = Frame();
    return decode(ByteView(bytes.data(), bytes.size()), frame);
}

// The frame equals the reference picture premultiplied the way the decoders do.
inline void expectFrameEquals(const Frame& frame, const Rgba& reference) {
    const Rgba got = frameToRgba(frame);
    ASSERT_EQ(got.width, reference.width);
    ASSERT_EQ(got.height, reference.height);
    const Rgba want = premultiplied(reference);
    size_t mismatches = 0;
    for (size_t i = 0; i < got.pixels.size() && mismatches < 5; i += 4) {
        for (int c = 0; c < 4; ++c) {
            if (got.pixels[i + c] != want.pixels[i + c]) {
                ++mismatches;
                ADD_FAILURE() << "pixel " << (i / 4) % got.width << "," << (i / 4) / got.width << " channel " << c
                              << ": got " << int(got.pixels[i + c]) << ", want " << int(want.pixels[i + c]);
                break;
            }
        }
    }
}

// The frame equals netpbm's reading of a PNM/PAM file.
inline void expectFrameEqualsPnm(const Frame& frame, const std::string& referencePnm) {
    Rgba reference;
    ASSERT_TRUE(readPamAsRgba(referencePnm, reference)) << referencePnm;
    expectFrameEquals(frame, reference);
}

// Pixel (x, y) of a frame as 0xAARRGGBB (premultiplied).
inline uint32_t argbAt(const Frame& f, int x, int y) {
    const uint8_t* p = f.pixels.data() + (static_cast<size_t>(y) * f.width + x) * 4;
    return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

inline std::wstring widePath(const std::string& path) { return fromUtf8(path); }

// loadImage on a file the test wrote; returns whether it loaded.
inline bool loadFile(const std::string& path, LoadedImage& image) {
    std::wstring failure;
    return loadImage(widePath(path), false, image, failure);
}

}  // namespace lumora::test
