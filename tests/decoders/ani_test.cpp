// Animated cursors built here: RIFF "ACON" files whose icon chunks hold ICO files that netpbm's
// pamtowinicon writes. stb_image reads no ICO, so the embedded decode is a stand-in that knows
// each icon by its bytes and decodes ImageMagick's PNG reading of it (its twin); it also records
// what it was given.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/text.h"
#include "decoders/ani.h"
#include "load/dispatcher.h"
#include "load/platform.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

using Bytes = std::vector<uint8_t>;

void putLe32(Bytes& out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes chunk(const std::string& id, const Bytes& data, uint32_t sizeField = 0xFFFFFFFF) {
    Bytes out = text(id);
    putLe32(out, sizeField == 0xFFFFFFFF ? static_cast<uint32_t>(data.size()) : sizeField);
    out = out + data;
    if (data.size() & 1) out.push_back(0);
    return out;
}

Bytes list(const std::string& type, const Bytes& body) { return chunk("LIST", text(type) + body); }

Bytes riff(const Bytes& body) {
    Bytes out = text("RIFF");
    putLe32(out, static_cast<uint32_t>(body.size() + 4));
    return out + text("ACON") + body;
}

Bytes values(const std::vector<uint32_t>& list) {
    Bytes out;
    for (uint32_t v : list) putLe32(out, v);
    return out;
}

// The 36-byte header: size, frames, steps, width, height, bit count, planes, rate, flags.
Bytes anih(uint32_t rate, uint32_t flags, uint32_t frames = 3, uint32_t steps = 3) {
    return chunk("anih", values({36, frames, steps, 0, 0, 0, 1, rate, flags}));
}

struct Icon {
    int size = 0;
    Bytes ico;   // as pamtowinicon writes it (resource type 1)
    Bytes twin;  // ImageMagick's reading of it, as PNG
    Frame frame; // the twin as stb_image decodes it
};

// Knows the icons by their exact bytes and answers with their twins' pictures; anything else
// fails, as a damaged icon would.
struct TwinDecoder {
    const std::vector<Icon>* icons = nullptr;
    bool record = true;
    std::vector<Bytes> calls;
    EmbeddedDecodeFn fn() {
        return [this](const uint8_t* data, size_t size, Frame& frame) {
            if (record) calls.emplace_back(data, data + size);
            for (const Icon& icon : *icons) {
                if (icon.ico.size() == size && std::equal(icon.ico.begin(), icon.ico.end(), data)) {
                    frame = icon.frame;
                    return true;
                }
            }
            return false;
        };
    }
};

class AniTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TempDir dir;
        icons_ = new std::vector<Icon>;
        int seed = 1;
        for (int size : {8, 12, 16}) {
            const std::string s = std::to_string(size) + "x" + std::to_string(size);
            const std::string pam = dir.file(s + ".pam"), ico = dir.file(s + ".ico"), twin = dir.file(s + ".png");
            EXPECT_EQ(run("convert -seed " + std::to_string(seed++) + " -size " + s + " plasma: \\( -size " + s +
                          " gradient:white-gray20 \\) -alpha off -compose copy_opacity -composite -depth 8 pam:" + pam),
                      0);
            EXPECT_EQ(run("pamtowinicon " + pam + " > " + ico + " 2>/dev/null"), 0);
            EXPECT_EQ(run("convert ico:" + ico + " png32:" + twin), 0);
            Icon made{size, readBytes(ico), readBytes(twin), {}};
            EXPECT_TRUE(decodeEmbeddedWithStb(made.twin.data(), made.twin.size(), made.frame));
            icons_->push_back(std::move(made));
        }
    }
    static void TearDownTestSuite() {
        delete icons_;
        icons_ = nullptr;
    }

    static const Icon& icon(size_t i) { return icons_->at(i); }
    static Bytes iconChunk(size_t i) { return chunk("icon", icon(i).ico); }
    static Bytes frameList() { return list("fram", iconChunk(0) + iconChunk(1) + iconChunk(2)); }

    bool decode(const Bytes& file, LoadedImage& image) {
        twins_.icons = icons_;
        twins_.calls.clear();
        return decodeAnimatedCursor(ByteView(file.data(), file.size()), image, twins_.fn());
    }

    // The frame is icon i as ImageMagick reads the ICO file.
    static void expectIcon(const Frame& frame, size_t i) {
        EXPECT_EQ(frame.width, icon(i).size);
        EXPECT_EQ(frame.height, icon(i).size);
        EXPECT_EQ(frame.pixels, icon(i).frame.pixels) << "icon " << i;
    }

    static void expectSteps(const LoadedImage& image, const std::vector<size_t>& iconOfStep,
                            const std::vector<uint32_t>& delays) {
        ASSERT_EQ(image.frames.size(), iconOfStep.size());
        for (size_t s = 0; s < iconOfStep.size(); ++s) {
            expectIcon(image.frames[s], iconOfStep[s]);
            EXPECT_EQ(image.frames[s].delayMs, delays[s]) << "step " << s;
        }
    }

    static std::vector<Icon>* icons_;
    TwinDecoder twins_;
};

std::vector<Icon>* AniTest::icons_ = nullptr;

}  // namespace

TEST_F(AniTest, OneStepPerIconAtTheHeaderRate) {
    LoadedImage image;
    ASSERT_TRUE(decode(riff(list("INFO", chunk("INAM", text("arrow"))) + anih(6, 1) + frameList()), image));
    expectSteps(image, {0, 1, 2}, {100, 100, 100});
    EXPECT_TRUE(image.isAnimation);
    EXPECT_EQ(twins_.calls.size(), 3u);  // each icon decoded once, in file order
}

TEST_F(AniTest, TheSequenceOrdersStepsWhenTheFlagSaysSo) {
    struct Case {
        const char* name;
        uint32_t flags;
        std::vector<uint32_t> seq;
        std::vector<size_t> iconOfStep;
    };
    const std::vector<Case> cases = {
        {"flags 3, seq 0 1 2 1", 3, {0, 1, 2, 1}, {0, 1, 2, 1}},
        {"index past the frames shows the first", 3, {2, 7, 1}, {2, 0, 1}},
        {"flag 2 alone is enough", 2, {2, 2}, {2, 2}},
        {"without the flag the sequence is ignored", 1, {2, 1, 0, 0}, {0, 1, 2}},
        {"the flag with an empty sequence", 3, {}, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadedImage image;
        ASSERT_TRUE(decode(riff(anih(6, c.flags) + chunk("seq ", values(c.seq)) + frameList()), image));
        expectSteps(image, c.iconOfStep, std::vector<uint32_t>(c.iconOfStep.size(), 100));
        EXPECT_EQ(twins_.calls.size(), 3u);  // a frame shown twice is decoded once and copied
    }
}

TEST_F(AniTest, RatesInJiffiesBecomeMillisecondsOfAtLeastTwenty) {
    struct Case {
        const char* name;
        Bytes header;
        std::vector<uint32_t> rates;
        std::vector<uint32_t> delays;
    };
    const std::vector<Case> cases = {
        {"rate list per step, 1 jiffy raised to 20", anih(6, 1), {1, 2, 60}, {20, 33, 1000}},
        {"steps beyond the rate list take the header rate", anih(12, 1), {0}, {20, 200, 200}},
        {"no header: 10 jiffies", {}, {}, {166, 166, 166}},
        {"a header shorter than 36 bytes is ignored", chunk("anih", values({32, 3, 3, 0, 0, 0, 1, 30})), {}, {166, 166, 166}},
        // 4294971 * 1000 wraps to 3704 in 32 bits: 61 ms.
        {"the rate multiplies in 32 bits", anih(6, 1), {4294971}, {61, 100, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes rate = c.rates.empty() ? Bytes() : chunk("rate", values(c.rates));
        LoadedImage image;
        ASSERT_TRUE(decode(riff(c.header + rate + frameList()), image));
        expectSteps(image, {0, 1, 2}, c.delays);
    }
}

TEST_F(AniTest, IconChunksAreFoundAtAnyDepthAndAfterOddChunks) {
    const std::vector<std::pair<const char*, Bytes>> layouts = {
        {"top level", anih(6, 1) + iconChunk(0) + iconChunk(1) + iconChunk(2)},
        {"list fram", anih(6, 1) + frameList()},
        {"lists in lists, any type", list("abcd", anih(6, 1) + iconChunk(0) + list("fram", iconChunk(1)) + chunk("junk", text("odd"))) +
                                         list("fram", list("deep", iconChunk(2)))},
        {"odd-sized chunks keep their pad byte", chunk("ISFT", text("x")) + anih(6, 1) + chunk("ICOP", text("abc")) + frameList()},
    };
    for (const auto& [name, body] : layouts) {
        SCOPED_TRACE(name);
        LoadedImage image;
        ASSERT_TRUE(decode(riff(body), image));
        expectSteps(image, {0, 1, 2}, {100, 100, 100});
    }
}

TEST_F(AniTest, ACursorIconIsDecodedAsAnIconInACopy) {
    Bytes cursor = icon(1).ico;
    cursor[2] = 2;  // resource type 2: cursor
    const Bytes file = riff(anih(6, 1) + list("fram", iconChunk(0) + chunk("icon", cursor)));
    const Bytes untouched = file;
    LoadedImage image;
    ASSERT_TRUE(decode(file, image));
    ASSERT_EQ(twins_.calls.size(), 2u);
    EXPECT_EQ(twins_.calls[1], icon(1).ico);  // the decode saw type 1
    EXPECT_EQ(file, untouched);
    expectSteps(image, {0, 1}, {100, 100});
}

TEST_F(AniTest, OnlyCopiesLongerThanSixBytesArePatched) {
    // Tiny icon chunks: the stand-in accepts anything and reports what it saw.
    std::vector<Bytes> seen;
    const EmbeddedDecodeFn accept = [&](const uint8_t* data, size_t size, Frame& frame) {
        seen.emplace_back(data, data + size);
        return allocateFrame(frame, 1, 1);
    };
    const Bytes six = {0, 0, 2, 0, 1, 0};
    const Bytes seven = {0, 0, 2, 0, 1, 0, 9};
    const Bytes other = {0, 0, 3, 0, 1, 0, 9};
    const Bytes file = riff(chunk("icon", six) + chunk("icon", seven) + chunk("icon", other));
    LoadedImage image;
    ASSERT_TRUE(decodeAnimatedCursor(ByteView(file.data(), file.size()), image, accept));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], six);
    EXPECT_EQ(seen[1], (Bytes{0, 0, 1, 0, 1, 0, 9}));
    EXPECT_EQ(seen[2], other);
}

TEST_F(AniTest, OneIconIsNoAnimationAndAnythingAppendsToExistingFrames) {
    LoadedImage image;
    image.frames.emplace_back();
    ASSERT_TRUE(decode(riff(anih(6, 1) + iconChunk(2)), image));
    ASSERT_EQ(image.frames.size(), 2u);
    expectIcon(image.frames[1], 2);
    EXPECT_FALSE(image.isAnimation);

    // Two steps of one icon are an animation.
    LoadedImage twice;
    ASSERT_TRUE(decode(riff(anih(6, 3) + chunk("seq ", values({0, 0})) + iconChunk(2)), twice));
    EXPECT_EQ(twice.frames.size(), 2u);
    EXPECT_TRUE(twice.isAnimation);
}

TEST_F(AniTest, FailsAsAWholeAndAppendsNothing) {
    Bytes damaged = icon(1).ico;
    damaged[damaged.size() / 2] ^= 0x5A;  // no longer the icon the stand-in knows
    const Bytes good = riff(anih(6, 1) + frameList());
    Bytes notRiff = good;
    notRiff[0] = 'X';
    Bytes notAcon = good;
    notAcon[11] = 'X';

    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"second icon damaged", riff(anih(6, 1) + list("fram", iconChunk(0) + chunk("icon", damaged) + iconChunk(2)))},
        {"no icon chunk", riff(anih(6, 1) + chunk("rate", values({6, 6})))},
        {"not RIFF", notRiff},
        {"not ACON", notAcon},
        {"shorter than 12 bytes", Bytes(good.begin(), good.begin() + 11)},
        {"just the form header", Bytes(good.begin(), good.begin() + 12)},
    };
    for (const auto& [name, file] : cases) {
        SCOPED_TRACE(name);
        LoadedImage image;
        image.frames.emplace_back();
        EXPECT_FALSE(decode(file, image));
        EXPECT_EQ(image.frames.size(), 1u);
        EXPECT_FALSE(image.isAnimation);
    }
    LoadedImage image;
    EXPECT_FALSE(decodeAnimatedCursor(ByteView(good.data(), good.size()), image, EmbeddedDecodeFn()));
}

TEST_F(AniTest, ADamagedChunkSizeEndsTheWalkQuietly) {
    // A chunk that claims more than its range holds ends that range; what came before is used,
    // and the walk of the enclosing range goes on behind the list.
    const Bytes runaway = chunk("icon", icon(1).ico, 0x7FFFFFF0);
    LoadedImage top;
    ASSERT_TRUE(decode(riff(anih(6, 1) + iconChunk(0) + runaway + iconChunk(2)), top));
    expectSteps(top, {0}, {100});

    const Bytes overlong = chunk("icon", icon(1).ico, static_cast<uint32_t>(icon(1).ico.size() + 2));
    const Bytes inner = list("fram", iconChunk(0) + overlong);
    // The overlong icon runs past its list's end: that list stops after icon 0, the next list is read.
    LoadedImage nested;
    ASSERT_TRUE(decode(riff(anih(6, 1) + inner + list("fram", iconChunk(2))), nested));
    expectSteps(nested, {0, 2}, {100, 100});
}

TEST_F(AniTest, EveryPrefixFailsCleanlyOrDecodes) {
    const Bytes header = anih(6, 3) + chunk("rate", values({6, 12, 6, 30})) + chunk("seq ", values({0, 1, 2, 1}));
    const DecodeFn viaImage = [this](ByteView bytes, Frame& frame) {
        LoadedImage image;
        twins_.icons = icons_;
        twins_.record = false;
        if (!decodeAnimatedCursor(bytes, image, twins_.fn())) return false;
        EXPECT_FALSE(image.frames.empty());
        frame = std::move(image.frames[0]);
        return true;
    };
    // Top-level icons: once the first icon's data is whole, every prefix decodes, because a cut
    // chunk only ends the walk.
    const Bytes flat = riff(header + iconChunk(0) + iconChunk(1) + iconChunk(2));
    const size_t firstIconDataEnd = flat.size() - iconChunk(2).size() - iconChunk(1).size() - (icon(0).ico.size() & 1);
    EXPECT_EQ(truncationSweep(viaImage, flat), flat.size() + 1 - firstIconDataEnd);
    // Inside a list the walk never enters a list whose data is cut, so only whole lists decode.
    const Bytes listed = riff(header + frameList());
    EXPECT_EQ(truncationSweep(viaImage, listed), 1u + (frameList().size() - 8) % 2);
}

TEST_F(AniTest, TheDispatcherNamesTheFormatAndUsesThePlatformDecode) {
    TempDir dir;
    writeBytes(dir.file("busy.ani"), riff(anih(3, 1) + frameList()));
    ImagingPlatform platform;
    TwinDecoder twins;
    twins.icons = icons_;
    platform.decodeEmbeddedImage = twins.fn();
    LoadedImage image;
    std::wstring failure;
    ASSERT_TRUE(loadImage(fromUtf8(dir.file("busy.ani")), false, image, failure, platform));
    EXPECT_EQ(image.formatName, L"ANI (animated cursor)");
    EXPECT_TRUE(image.isAnimation);
    expectSteps(image, {0, 1, 2}, {50, 50, 50});
    EXPECT_TRUE(image.hasTransparency);

    // Natively stb_image reads no ICO: the route fails and so does the chain.
    EXPECT_FALSE(loadImage(fromUtf8(dir.file("busy.ani")), false, image, failure));
    EXPECT_EQ(failure.rfind(kUnsupportedImageText, 0), 0u);
}
