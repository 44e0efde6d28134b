// Animated PNG: files assembled by apngasm from pictures the test makes, and files written chunk
// by chunk for what apngasm does not write (sub-rectangles with every dispose and blend
// operation, a default picture outside the animation, damaged and missing frames). Colours are
// compared with Pillow's reader; Pillow blends the alpha of 'over' linearly, so alpha is checked
// against the format's own composition rules, worked through in floating point by a small model.
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/load_context.h"
#include "core/memory_budget.h"
#include "decoders/apng.h"
#include "load/dispatcher.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

// ---- Writing PNG chunks.

void putBe32(std::vector<uint8_t>& out, uint32_t v) {
    // The counter is signed on purpose: it runs 24, 16, 8, 0 and the loop ends at -8, a value that
    // an unsigned counter could not show as below zero.
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}
void putBe16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// Length, type, data, CRC. The length counts the data alone, while the CRC runs over the type and
// the data, which is why both are gathered in one buffer first. The type must have at least four
// readable characters; an empty data vector gives a valid chunk of 12 bytes.
void putChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    putBe32(out, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    putBe32(out, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// A straight-alpha RGBA picture.
struct Picture {
    // Whoever fills a picture keeps rgba.size() at width * height * 4, rows from top to bottom
    // without padding; at() and the writer index by that rule and check no bounds.
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
    // The pointer goes to the red byte, so alpha is at(x, y)[3]. In a picture 12 wide, pixel (6,
    // 1) starts at byte (12 + 6) * 4 = 72. Anything that makes rgba reallocate leaves the pointer
    // dangling.
    uint8_t* at(uint32_t x, uint32_t y) { return rgba.data() + (size_t{y} * width + x) * 4; }
};

Picture filled(uint32_t w, uint32_t h, std::array<uint8_t, 4> colour) {
    Picture p{w, h, {}};
    for (uint32_t i = 0; i < w * h; ++i) p.rgba.insert(p.rgba.end(), colour.begin(), colour.end());
    return p;
}

// The picture's rows (filter type 0 each) deflated.
std::vector<uint8_t> deflated(const Picture& p) {
    // Each row costs one filter byte plus four bytes a pixel, so a 2 x 2 picture becomes 2 * (1 +
    // 8) = 18 bytes before compression.
    std::vector<uint8_t> raw;
    for (uint32_t y = 0; y < p.height; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), p.rgba.begin() + y * p.width * 4, p.rgba.begin() + (y + 1) * p.width * 4);
    }
    // compressBound gives the largest size the output can reach, so compress cannot run out of
    // room. compress then overwrites size with the length it really produced, and the resize below
    // drops the unused tail.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> out(size);
    EXPECT_EQ(compress(out.data(), &size, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
    out.resize(size);
    return out;
}

// The tests fill this by position: x, y, picture, delay numerator, delay denominator, dispose,
// blend. Reordering the members would silently change what those lists mean. Dispose 0 leaves the
// frame, 1 clears its rectangle, 2 puts back what was there before; blend 0 replaces pixels, 1
// draws over them.
struct FrameSpec {
    uint32_t x = 0, y = 0;
    Picture picture;
    uint16_t delayNum = 1, delayDen = 10;
    uint8_t dispose = 0, blend = 0;
};

// An RGBA APNG: IHDR, acTL, then either the first frame as the default picture (IDAT) or a
// separate default picture followed by every frame in fdAT.
struct ApngWriter {
    uint32_t width = 0, height = 0;
    // Written to acTL as it stands; in the format 0 means that the animation repeats without end.
    uint32_t plays = 0;
    std::vector<FrameSpec> frames;
    // Not owned: the picture pointed to must live until write() has returned. Null makes the first
    // frame double as the default picture.
    const Picture* separateDefault = nullptr;

    std::vector<uint8_t> write() const {
        std::vector<uint8_t> out = {137, 'P', 'N', 'G', 13, 10, 26, 10};
        std::vector<uint8_t> ihdr;
        putBe32(ihdr, width);
        putBe32(ihdr, height);
        ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
        putChunk(out, "IHDR", ihdr);
        std::vector<uint8_t> actl;
        // The count covers animation frames only. A separate default picture is not included in
        // it.
        putBe32(actl, static_cast<uint32_t>(frames.size()));
        putBe32(actl, plays);
        putChunk(out, "acTL", actl);
        // One counter numbers fcTL and fdAT chunks together, and IDAT takes no number. Two frames
        // give fcTL 0, IDAT, fcTL 1, fdAT 2; with a separate default picture they give IDAT, fcTL
        // 0, fdAT 1, fcTL 2, fdAT 3.
        uint32_t sequence = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            const FrameSpec& f = frames[i];
            // The place before the first fcTL is what puts this picture outside the animation; an
            // IDAT that follows an fcTL is that frame's data.
            if (i == 0 && separateDefault) putChunk(out, "IDAT", deflated(*separateDefault));
            std::vector<uint8_t> fctl;
            putBe32(fctl, sequence++);
            putBe32(fctl, f.picture.width);
            putBe32(fctl, f.picture.height);
            putBe32(fctl, f.x);
            putBe32(fctl, f.y);
            putBe16(fctl, f.delayNum);
            putBe16(fctl, f.delayDen);
            fctl.push_back(f.dispose);
            fctl.push_back(f.blend);
            putChunk(out, "fcTL", fctl);
            if (i == 0 && !separateDefault) {
                putChunk(out, "IDAT", deflated(f.picture));
            } else {
                std::vector<uint8_t> fdat;
                // The sequence number is part of the chunk's data, so the chunk length is four
                // more than the compressed stream. The test that damages a frame relies on this
                // layout.
                putBe32(fdat, sequence++);
                const std::vector<uint8_t> data = deflated(f.picture);
                fdat.insert(fdat.end(), data.begin(), data.end());
                putChunk(out, "fdAT", fdat);
            }
        }
        putChunk(out, "IEND", {});
        return out;
    }
};

// ---- The composition rules in straight floating point, one frame at a time.

struct ModelPixel {
    // Straight, not premultiplied, colour and alpha from 0 to 1. The default value is transparent
    // black, which is also what a cleared pixel becomes.
    double r = 0, g = 0, b = 0, a = 0;
};

// Returns the whole canvas as it looks while each frame is on show. Canvas state carries from one
// frame to the next, so frames must be given in file order, and each rectangle must lie inside the
// canvas because the indexing does not check.
std::vector<std::vector<ModelPixel>> modelFrames(uint32_t width, uint32_t height, const std::vector<FrameSpec>& frames) {
    std::vector<ModelPixel> canvas(size_t{width} * height), saved;
    std::vector<std::vector<ModelPixel>> out;
    for (size_t i = 0; i < frames.size(); ++i) {
        const FrameSpec& f = frames[i];
        // The first frame has no earlier canvas to go back to, so "previous" is treated as "clear"
        // for it alone.
        const uint8_t dispose = i == 0 && f.dispose == 2 ? 1 : f.dispose;
        // The copy has to be taken before the frame is drawn, or disposal would bring back the
        // frame itself. All of the canvas is copied, but only the frame's rectangle is restored
        // from it.
        if (dispose == 2) saved = canvas;
        for (uint32_t y = 0; y < f.picture.height; ++y) {
            for (uint32_t x = 0; x < f.picture.width; ++x) {
                const uint8_t* s = f.picture.rgba.data() + (size_t{y} * f.picture.width + x) * 4;
                ModelPixel& d = canvas[size_t{f.y + y} * width + f.x + x];
                const double sa = s[3] / 255.0;
                // Blend 0 copies alpha too, so a transparent source pixel punches a hole. The
                // comparison with 1.0 is exact because 255 / 255.0 is exactly 1. A source alpha of
                // 0 under blend 1 matches neither branch: the canvas stays, and the division by a,
                // which could be 0, is never reached.
                if (f.blend == 0 || sa == 1.0) {
                    d = {s[0] / 255.0, s[1] / 255.0, s[2] / 255.0, sa};
                } else if (sa > 0) {
                    // The format's 'over': alpha sa + da (1 - sa), colours weighted by their alphas.
                    const double a = sa + d.a * (1 - sa);
                    // Dividing by the resulting alpha turns the weighted sum back into a straight
                    // colour. Source alpha 128 over canvas alpha 160 gives 0.502 + 0.627 * 0.498 =
                    // 0.814, or 208 out of 255.
                    const auto mix = [&](double sc, double dc) { return (sc * sa + dc * d.a * (1 - sa)) / a; };
                    d = {mix(s[0] / 255.0, d.r), mix(s[1] / 255.0, d.g), mix(s[2] / 255.0, d.b), a};
                }
            }
        }
        // Stored before disposal: disposal decides what the next frame is drawn on, not what this
        // one shows.
        out.push_back(canvas);
        for (uint32_t y = 0; y < f.picture.height; ++y) {
            for (uint32_t x = 0; x < f.picture.width; ++x) {
                const size_t at = size_t{f.y + y} * width + f.x + x;
                if (dispose == 1) canvas[at] = ModelPixel{};
                if (dispose == 2) canvas[at] = saved[at];
            }
        }
    }
    return out;
}

// ---- Pillow's reading: every frame as straight RGBA, in order (the default picture first when
// it lies outside the animation).

struct PillowFrames {
    // The two vectors run in parallel: durations[i], in milliseconds, belongs to frames[i].
    std::vector<Picture> frames;
    std::vector<uint32_t> durations;
};

// Pillow runs in a separate Python process that leaves two files: the pixels of all frames back to
// back, and a text line with width, height and duration for each. Returns false when the script
// fails or yields no frame; frames are appended to whatever out already holds.
bool readWithPillow(const std::string& path, PillowFrames& out) {
    TempDir dir;
    const std::string script = dir.file("read.py");
    writeText(script,
              "import sys\n"
              "from PIL import Image, ImageSequence\n"
              "im = Image.open(sys.argv[1])\n"
              "with open(sys.argv[2], 'wb') as raw, open(sys.argv[3], 'w') as info:\n"
              "    for f in ImageSequence.Iterator(im):\n"
              "        rgba = f.convert('RGBA')\n"
              "        raw.write(rgba.tobytes())\n"
              "        info.write('%d %d %d\\n' % (rgba.width, rgba.height, f.info.get('duration', 0)))\n");
    const std::string raw = dir.file("frames.raw"), info = dir.file("frames.txt");
    if (run("/usr/bin/python3 " + script + " '" + path + "' " + raw + " " + info) != 0) return false;
    const std::vector<uint8_t> bytes = readBytes(raw);
    FILE* f = std::fopen(info.c_str(), "r");
    if (!f) return false;
    size_t offset = 0;
    unsigned w = 0, h = 0, d = 0;
    while (std::fscanf(f, "%u %u %u", &w, &h, &d) == 3) {
        Picture p{w, h, {}};
        // The raw file carries no sizes of its own, so the text line says how many bytes to take.
        // If the pixels run short, reading stops with the frames gathered so far, and the callers'
        // checks on the frame count show the loss.
        if (offset + size_t{w} * h * 4 > bytes.size()) break;
        p.rgba.assign(bytes.begin() + offset, bytes.begin() + offset + size_t{w} * h * 4);
        offset += size_t{w} * h * 4;
        out.frames.push_back(std::move(p));
        out.durations.push_back(d);
    }
    std::fclose(f);
    return !out.frames.empty();
}

// The frame's pixel (x, y) as straight RGBA (colours exact only where alpha is high).
std::array<int, 4> straightAt(const Frame& frame, uint32_t x, uint32_t y) {
    // Decoded pixels are stored blue, green, red, alpha with colour premultiplied, so red is read
    // from p[2] and divided by alpha again.
    const uint8_t* p = frame.pixels.data() + (size_t{y} * frame.width + x) * 4;
    const int a = p[3];
    // Fully transparent pixels carry no colour; returning early also avoids dividing by zero.
    if (a == 0) return {0, 0, 0, 0};
    // Adding a / 2 rounds to nearest. Precision is still lost in storage: red 200 under alpha 128
    // is kept as about 100, which comes back as (25500 + 64) / 128 = 199. Hence the tolerance of 1
    // for half-transparent pictures.
    return {(p[2] * 255 + a / 2) / a, (p[1] * 255 + a / 2) / a, (p[0] * 255 + a / 2) / a, a};
}

// Colours equal Pillow's within `tolerance` wherever Pillow's alpha agrees with the frame's (it
// differs only where Pillow blends alpha linearly); alpha equals the model everywhere, and so do
// colours where there is alpha to carry them.
void expectFrameMatches(const Frame& frame, const Picture& pillow, const std::vector<ModelPixel>* model, int tolerance,
                        const std::string& what) {
    // A size mismatch must end the comparison, since the loops index both pictures by Pillow's
    // width and height. ASSERT returns from this helper only, so the calling test goes on.
    ASSERT_EQ(uint32_t(frame.width), pillow.width) << what;
    ASSERT_EQ(uint32_t(frame.height), pillow.height) << what;
    // Limits the output when a whole frame is wrong. The count is tested between pixels, so one
    // pixel may still take it past five.
    int failures = 0;
    for (uint32_t y = 0; y < pillow.height && failures < 5; ++y) {
        for (uint32_t x = 0; x < pillow.width && failures < 5; ++x) {
            const std::array<int, 4> got = straightAt(frame, x, y);
            const uint8_t* want = pillow.rgba.data() + (size_t{y} * pillow.width + x) * 4;
            // Below alpha 128 the premultiplied bytes hold too few levels for a fair colour
            // comparison, so those pixels are left out.
            if (std::abs(got[3] - want[3]) <= 1 && got[3] >= 128) {
                for (int c = 0; c < 3; ++c) {
                    if (std::abs(got[c] - want[c]) > tolerance) {
                        ++failures;
                        ADD_FAILURE() << what << " pixel " << x << "," << y << " channel " << c << ": " << got[c]
                                      << " vs Pillow's " << int(want[c]);
                    }
                }
            }
            // With no model, alpha only selects which pixels have their colours compared. The
            // tests pass null when they rely on Pillow alone.
            if (!model) continue;
            const ModelPixel& m = (*model)[size_t{y} * pillow.width + x];
            const int modelAlpha = static_cast<int>(std::lround(m.a * 255));
            // Alpha has a fixed allowance of one level for rounding; `tolerance` applies to
            // colours only.
            if (std::abs(got[3] - modelAlpha) > 1) {
                ++failures;
                ADD_FAILURE() << what << " pixel " << x << "," << y << " alpha " << got[3] << " vs the rules' " << modelAlpha;
            } else if (modelAlpha >= 128) {
                const int modelColour[3] = {int(std::lround(m.r * 255)), int(std::lround(m.g * 255)), int(std::lround(m.b * 255))};
                for (int c = 0; c < 3; ++c) {
                    if (std::abs(got[c] - modelColour[c]) > tolerance) {
                        ++failures;
                        ADD_FAILURE() << what << " pixel " << x << "," << y << " channel " << c << ": " << got[c]
                                      << " vs the rules' " << modelColour[c];
                    }
                }
            }
        }
    }
}

// For input that must decode. The function returns a value, so it can only use EXPECT: after a
// failure the caller still receives an image, and must check the number of frames before indexing
// them.
LoadedImage decodeBytes(const std::vector<uint8_t>& bytes) {
    LoadedImage image;
    LoadBudget budget;
    EXPECT_TRUE(decodeApng(ByteView(bytes), image));
    return image;
}

// A frame of w x h with an opaque block, a transparent block and a half-transparent block side by side.
Picture threeBlocks(uint32_t w, uint32_t h, std::array<uint8_t, 3> colour) {
    Picture p = filled(w, h, {colour[0], colour[1], colour[2], 255});
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            // Multiplying by 3 avoids rounding the thirds. With w = 9, columns 0 to 2 stay opaque,
            // 3 to 5 get alpha 0 and 6 to 8 get alpha 128. The transparent pixels keep their
            // colour bytes, so a decoder that let those show through would be caught.
            if (x * 3 >= w && x * 3 < 2 * w) p.at(x, y)[3] = 0;
            if (x * 3 >= 2 * w) p.at(x, y)[3] = 128;
        }
    }
    return p;
}

}  // namespace

TEST(Apng, ApngasmAnimationsMatchPillow) {
    if (!haveTool("apngasm")) GTEST_SKIP() << "apngasm is not installed";
    TempDir dir;
    // Three pictures that share most of their pixels (apngasm stores the changed rectangles and
    // picks its own dispose and blend operations), with transparency, and a grey one.
    ASSERT_EQ(run("cd " + dir.path() +
                  " && convert -size 48x32 gradient:'#d02010'-'#1040e0' -alpha set -channel A -fx 'i<8?0.3:1' +channel PNG32:f1.png"
                  " && convert f1.png -fill '#20c040' -draw 'rectangle 10,6 22,20' PNG32:f2.png"
                  " && convert f2.png -fill '#ffee00' -draw 'circle 34,16 40,20' PNG32:f3.png"
                  " && convert f3.png -channel A -fx 'j>25?0:u.a' +channel PNG32:f4.png"
                  " && apngasm rgba.png f1.png f2.png f3.png f4.png 3 25 -l2 >/dev/null"
                  " && convert -size 40x24 gradient:white-black g1.png && convert g1.png -flip g2.png"
                  " && apngasm grey.png g1.png g2.png 1 50 >/dev/null"),
              0);
    struct Case {
        const char* file;
        size_t frames;
        uint32_t delayMs;
        uint32_t loops;
    };
    // The expected values follow from the apngasm arguments: 3 25 is 3/25 s = 120 ms and -l2 is
    // two loops; 1 50 is 20 ms, and without a loop option the count is 0.
    for (const Case c : {Case{"rgba.png", 4, 120, 2}, Case{"grey.png", 2, 20, 0}}) {
        const std::string path = dir.file(c.file);
        const LoadedImage image = decodeBytes(readBytes(path));
        PillowFrames pillow;
        ASSERT_TRUE(readWithPillow(path, pillow)) << c.file;
        ASSERT_EQ(image.frames.size(), c.frames) << c.file;
        ASSERT_EQ(pillow.frames.size(), c.frames) << c.file;
        EXPECT_TRUE(image.isAnimation);
        EXPECT_FALSE(image.incomplete);
        EXPECT_EQ(image.formatName, kApngFormatName);
        EXPECT_EQ(image.loopCount, c.loops) << c.file;
        for (size_t i = 0; i < c.frames; ++i) {
            EXPECT_EQ(image.frames[i].delayMs, c.delayMs) << c.file << " frame " << i;
            EXPECT_EQ(pillow.durations[i], c.delayMs) << c.file << " frame " << i;
            // No model here, because the rectangles and operations are chosen by apngasm and
            // unknown to the test. Colours must match exactly.
            expectFrameMatches(image.frames[i], pillow.frames[i], nullptr, 0, std::string(c.file) + " frame " + std::to_string(i));
        }
    }
}

TEST(Apng, EveryDisposeAndBlendOnSubRectangles) {
    TempDir dir;
    for (uint8_t dispose = 0; dispose < 3; ++dispose) {
        for (uint8_t blend = 0; blend < 2; ++blend) {
            ApngWriter apng;
            apng.width = 12;
            apng.height = 10;
            // A half-covered canvas, the frame under test inside it, then a frame overlapping both
            // that goes over whatever the operation left.
            Picture base = filled(12, 10, {200, 30, 30, 255});
            // The right half is transparent in rows 0 to 4 and has alpha 160 below, so the second
            // frame, covering columns 2 to 10 and rows 2 to 6, meets opaque, empty and partly
            // covered canvas.
            for (uint32_t y = 0; y < 10; ++y)
                for (uint32_t x = 6; x < 12; ++x) base.at(x, y)[3] = y < 5 ? 0 : 160;
            apng.frames.push_back({0, 0, base, 1, 10, 0, 0});
            apng.frames.push_back({2, 2, threeBlocks(9, 5, {20, 220, 40}), 1, 10, dispose, blend});
            // Blend 1 with a transparent block lets the previous disposal show. At canvas pixel
            // (3, 4) this frame is transparent, so the result is the second frame's green after
            // dispose 0, nothing after dispose 1, and the base's red after dispose 2.
            apng.frames.push_back({1, 4, threeBlocks(6, 6, {30, 60, 240}), 1, 10, 0, 1});
            apng.frames.push_back({3, 1, filled(2, 2, {250, 250, 0, 255}), 1, 10, dispose, blend});
            const std::string what = "dispose " + std::to_string(dispose) + " blend " + std::to_string(blend);
            const std::string path = dir.file("ops" + std::to_string(dispose) + std::to_string(blend) + ".png");
            const std::vector<uint8_t> bytes = apng.write();
            writeBytes(path, bytes);
            const LoadedImage image = decodeBytes(bytes);
            PillowFrames pillow;
            ASSERT_TRUE(readWithPillow(path, pillow)) << what;
            ASSERT_EQ(image.frames.size(), 4u) << what;
            ASSERT_EQ(pillow.frames.size(), 4u) << what;
            // The model works from the same FrameSpec list that was written to the file, so the
            // bytes and the expectation cannot drift apart.
            const auto model = modelFrames(12, 10, apng.frames);
            for (size_t i = 0; i < 4; ++i) {
                expectFrameMatches(image.frames[i], pillow.frames[i], &model[i], 1, what + " frame " + std::to_string(i));
            }
        }
    }
}

TEST(Apng, FirstFrameDisposedToPreviousClearsTheCanvas) {
    ApngWriter apng;
    apng.width = apng.height = 4;
    apng.frames.push_back({0, 0, filled(4, 4, {10, 20, 30, 255}), 1, 10, 2, 0});
    apng.frames.push_back({0, 0, filled(2, 2, {200, 0, 0, 255}), 1, 10, 0, 1});
    const LoadedImage image = decodeBytes(apng.write());
    ASSERT_EQ(image.frames.size(), 2u);
    const auto model = modelFrames(4, 4, apng.frames);
    // The rules: the canvas after a first frame disposed to "previous" is the cleared one.
    EXPECT_EQ(model[1][15].a, 0.0);
    // Pixel (3, 3), index 15 in the model, lies outside the 2 x 2 second frame, so it shows only
    // what the first frame's disposal left behind.
    EXPECT_EQ(straightAt(image.frames[1], 3, 3)[3], 0);
    EXPECT_EQ(straightAt(image.frames[1], 0, 0), (std::array<int, 4>{200, 0, 0, 255}));
}

TEST(Apng, DelaysFromTheFractionUnderTheShortDelayRule) {
    // Worked cases: 1/100 is 10 ms and is raised to 100, while 2/100 is exactly 20 and stays. 3/0
    // reads as 3/100, 30 ms. 1/3 gives 333 whole milliseconds. 65535/1 is the longest delay the
    // format can state, and its 65535000 ms need a 32-bit field.
    struct Case {
        uint16_t num, den;
        uint32_t ms;
    };
    // A denominator of 0 means hundredths; below 20 ms plays at 100 ms as the other animations do.
    const Case cases[] = {{1, 10, 100}, {0, 0, 100}, {1, 100, 100}, {2, 100, 20}, {3, 0, 30},
                          {25, 1000, 25}, {19, 1000, 100}, {1, 3, 333}, {65535, 1, 65535000}};
    ApngWriter apng;
    apng.width = apng.height = 2;
    for (const Case& c : cases) apng.frames.push_back({0, 0, filled(2, 2, {1, 2, 3, 255}), c.num, c.den, 0, 0});
    const LoadedImage image = decodeBytes(apng.write());
    ASSERT_EQ(image.frames.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(image.frames[i].delayMs, cases[i].ms) << cases[i].num << "/" << cases[i].den;
    }
}

TEST(Apng, DefaultPictureOutsideTheAnimation) {
    TempDir dir;
    const Picture magenta = filled(6, 4, {255, 0, 255, 255});
    ApngWriter apng;
    apng.width = 6;
    apng.height = 4;
    apng.separateDefault = &magenta;
    apng.frames.push_back({0, 0, filled(6, 4, {0, 0, 255, 255}), 1, 10, 0, 0});
    apng.frames.push_back({1, 1, filled(2, 2, {0, 255, 0, 255}), 1, 10, 0, 0});
    const std::string path = dir.file("outside.png");
    writeBytes(path, apng.write());
    PillowFrames pillow;
    ASSERT_TRUE(readWithPillow(path, pillow));
    ASSERT_EQ(pillow.frames.size(), 3u);  // Pillow lists the default picture first

    // The viewer: the animation's frames only.
    const LoadedImage animated = decodeBytes(readBytes(path));
    ASSERT_EQ(animated.frames.size(), 2u);
    expectFrameMatches(animated.frames[0], pillow.frames[1], nullptr, 0, "frame 0");
    expectFrameMatches(animated.frames[1], pillow.frames[2], nullptr, 0, "frame 1");
    // Thumbnails, batch conversion and the command line: the default picture.
    for (const char* ext : {"png", "apng", "bin"}) {
        const std::string named = dir.file(std::string("named.") + ext);
        writeBytes(named, readBytes(path));
        LoadedImage still;
        std::wstring failure;
        {
            LoadContext firstOnly;
            // The limit of one frame is what selects the default picture. The later load of the
            // same file without this context returns the two animation frames instead.
            firstOnly.maxFrames = 1;
            ASSERT_TRUE(loadImage(widePath(named), false, still, failure, firstOnly)) << ext;
        }
        ASSERT_EQ(still.frames.size(), 1u) << ext;
        EXPECT_EQ(still.formatName, kApngFormatName) << ext;
        expectFrameMatches(still.frames[0], pillow.frames[0], nullptr, 0, std::string("default picture .") + ext);
        LoadedImage all;
        ASSERT_TRUE(loadImage(widePath(named), false, all, failure)) << ext;
        EXPECT_EQ(all.frames.size(), 2u) << ext;
        EXPECT_TRUE(all.isAnimation) << ext;
    }
}

TEST(Apng, PlainPngsKeepTheirRoute) {
    TempDir dir;
    ASSERT_EQ(run("cd " + dir.path() + " && convert -size 8x8 xc:red PNG32:plain.png && cp plain.png plain.apng"), 0);
    for (const char* name : {"plain.png", "plain.apng"}) {
        EXPECT_EQ(scanForAnimation(ByteView(readBytes(dir.file(name)))), ApngScan::Still);
        LoadedImage image;
        // A still PNG is refused rather than decoded as a single frame, which leaves it to the
        // route that loadImage takes just below.
        EXPECT_FALSE(decodeApng(ByteView(readBytes(dir.file(name))), image));
        std::wstring failure;
        ASSERT_TRUE(loadImage(widePath(dir.file(name)), false, image, failure)) << name;
        EXPECT_NE(image.formatName, kApngFormatName) << name;
    }
    // acTL after IDAT is not an animation; one before it is, even when a long chunk comes first.
    ApngWriter apng;
    apng.width = apng.height = 2;
    apng.frames.push_back({0, 0, filled(2, 2, {1, 2, 3, 255}), 1, 10, 0, 0});
    std::vector<uint8_t> bytes = apng.write();
    EXPECT_EQ(scanForAnimation(ByteView(bytes)), ApngScan::Animated);
    // The signature and IHDR take 33 bytes, so 40 bytes end after the acTL chunk's length and
    // three letters of its type. That is too little to call the file still or animated.
    EXPECT_EQ(scanForAnimation(ByteView(bytes).first(40)), ApngScan::NeedMore);
    // 8 bytes of signature plus 4 length, 4 type, 13 data and 4 CRC make 33, a chunk boundary
    // where another chunk can be inserted without touching the rest.
    std::vector<uint8_t> padded(bytes.begin(), bytes.begin() + 33);  // signature and IHDR
    // Pushes acTL more than 200000 bytes into the file, so finding it means getting past the long
    // chunk and not just looking at the start.
    putChunk(padded, "tEXt", std::vector<uint8_t>(200000, 'x'));
    padded.insert(padded.end(), bytes.begin() + 33, bytes.end());
    writeBytes(dir.file("padded.png"), padded);
    LoadedImage image;
    std::wstring failure;
    ASSERT_TRUE(loadImage(widePath(dir.file("padded.png")), false, image, failure));
    EXPECT_EQ(image.formatName, kApngFormatName);
}

TEST(Apng, DamagedOrMissingFramesEndTheAnimation) {
    ApngWriter apng;
    apng.width = 8;
    apng.height = 8;
    for (int i = 0; i < 4; ++i) {
        Picture p = filled(8, 8, {uint8_t(60 * i), 100, 200, 255});
        for (uint32_t y = 0; y < 8; ++y) p.at(y, y)[0] = uint8_t(17 * y + i);  // not one run of bytes
        apng.frames.push_back({0, 0, p, 1, 10, 0, 0});
    }
    const std::vector<uint8_t> whole = apng.write();
    ASSERT_EQ(decodeBytes(whole).frames.size(), 4u);

    // Cut inside the third frame's data: two frames, marked incomplete.
    size_t third = 0;
    // The first frame sits in IDAT, so the second fdAT belongs to the third frame. The offset
    // found is that of the type field: the chunk length is in the four bytes before it and the
    // data starts four bytes after.
    for (size_t i = 0, seen = 0; i + 4 <= whole.size(); ++i) {
        if (std::memcmp(whole.data() + i, "fdAT", 4) == 0 && ++seen == 2) third = i;
    }
    ASSERT_GT(third, 0u);
    // Twenty bytes from the type keep the type, the sequence number and the first 12 bytes of
    // compressed data.
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + third + 20);
    LoadedImage image = decodeBytes(cut);
    EXPECT_EQ(image.frames.size(), 2u);
    EXPECT_TRUE(image.incomplete);

    // The third frame's compressed data damaged (its CRC still right): two frames, incomplete.
    std::vector<uint8_t> damaged = whole;
    const uint32_t length = readBe32(damaged.data() + third - 4);
    // Skips the type, the sequence number and the two-byte zlib header, so the chunk still looks
    // like the right frame with a plausible stream and the fault appears only while inflating.
    for (size_t i = third + 4 + 4 + 2; i < third + 4 + length; ++i) damaged[i] ^= 0x5A;
    // Recomputed over type and data, length + 4 bytes, so a CRC check alone cannot reject the
    // chunk.
    const uint32_t crc = static_cast<uint32_t>(crc32(0, damaged.data() + third, length + 4));
    for (int b = 0; b < 4; ++b) damaged[third + 4 + length + b] = static_cast<uint8_t>(crc >> (24 - 8 * b));
    image = decodeBytes(damaged);
    EXPECT_EQ(image.frames.size(), 2u);
    EXPECT_TRUE(image.incomplete);

    // A frame reaching outside the canvas is damaged too.
    ApngWriter outside = apng;
    // The frame is 8 wide, so from x = 1 it would need a ninth column. Only the first frame comes
    // before it and survives. The writer was copied, so the frames in apng keep their positions.
    outside.frames[1].x = 1;
    image = decodeBytes(outside.write());
    EXPECT_EQ(image.frames.size(), 1u);
    EXPECT_TRUE(image.incomplete);

    // Every prefix fails cleanly or gives whole frames.
    const size_t decoded = truncationSweep(
        [](ByteView bytes, Frame& frame) {
            LoadedImage img;
            LoadBudget budget;
            if (!decodeApng(bytes, img)) return false;
            for (const Frame& f : img.frames) EXPECT_EQ(f.pixels.size(), size_t(f.width) * f.height * 4);
            // front() is taken without a size check: a true result from decodeApng has to mean at
            // least one frame. The sizes are checked first because the move empties that frame's
            // pixels.
            frame = std::move(img.frames.front());
            return true;
        },
        whole);
    // Guards against a sweep in which no prefix decodes, which would leave the checks inside the
    // callback unused.
    EXPECT_GT(decoded, 0u);
}

TEST(Apng, FramesStopAtTheMemoryBudget) {
    ApngWriter apng;
    apng.width = 1000;
    apng.height = 1000;
    // Each decoded frame takes 1000 * 1000 * 4 = 4,000,000 bytes. All twelve need 48,000,000,
    // while 32 MiB is 33,554,432, room for eight at the very most.
    for (int i = 0; i < 12; ++i) apng.frames.push_back({0, 0, filled(1000, 1000, {uint8_t(i * 20), 0, 0, 255}), 1, 10, 0, 0});
    const std::vector<uint8_t> bytes = apng.write();
    // Declared outside the block so that its frames can still be examined once the budget has gone
    // out of scope.
    LoadedImage image;
    {
        LoadBudget budget(32 * kMiB);
        ASSERT_TRUE(decodeApng(ByteView(bytes), image));
        EXPECT_LE(budget.committed(), 32 * kMiB);
    }
    // The lower bound is loose so that the decoder may spend part of the budget on working memory.
    // Stopping early counts as success: the frames already decoded are kept, and framesInFile
    // still reports all twelve.
    EXPECT_GE(image.frames.size(), 3u);
    EXPECT_LT(image.frames.size(), 12u);
    EXPECT_TRUE(image.framesLimitedByMemory);
    EXPECT_EQ(image.framesInFile, 12u);
}
