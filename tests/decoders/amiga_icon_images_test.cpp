// The newer Amiga icon images: NewIcons text, GlowIcons IMAG chunks, OS 4 ARGB chunks and OS 4
// PNG icons. No tool writes them, so the files are built here from known pictures; the PNG icons
// wrap PNG files that ImageMagick writes and reads back as the reference.
#include <gtest/gtest.h>

#include <zlib.h>

#include "amiga_icon_builder.h"
#include "core/text.h"
#include "decoders/amiga_icon.h"
#include "decoders/amiga_icon_images.h"
#include "load/dispatcher.h"
#include "load/platform.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

uint32_t pixelAt(const Frame& f, int x, int y) {
    const uint8_t* p = f.pixels.data() + (static_cast<size_t>(y) * f.width + x) * 4;
    return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];  // ARGB
}

uint32_t argbOf(const Rgb& c) { return 0xFF000000u | (uint32_t(c[0]) << 16) | (uint32_t(c[1]) << 8) | c[2]; }

// MSB-first bits packed into bytes, for run-length and bit-packed IMAG data.
struct BitWriter {
    Bytes bytes;
    int used = 0;  // bits used in the last byte
    void put(unsigned value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            if (used == 0) bytes.push_back(0);
            if ((value >> i) & 1) bytes.back() |= uint8_t(0x80 >> used);
            used = (used + 1) % 8;
        }
    }
};

std::vector<Rgb> noisePalette(size_t count, uint32_t seed) {
    std::vector<Rgb> palette(count);
    const std::vector<uint8_t> bytes = noiseValues(count * 3, 8, seed);
    for (size_t i = 0; i < count; ++i) palette[i] = {bytes[i * 3], bytes[i * 3 + 1], bytes[i * 3 + 2]};
    return palette;
}

IconForm readForm(const Bytes& form) { return readIconForm(ByteView(form.data(), form.size()), 0); }

const DecodeFn kIconAsDecodeFn = [](ByteView bytes, Frame& frame) {
    LoadedImage image;
    if (!decodeAmigaIcon(bytes, image, decodeEmbeddedWithStb)) return false;
    for (const Frame& f : image.frames) EXPECT_EQ(f.pixels.size(), static_cast<size_t>(f.width) * f.height * 4);
    frame = std::move(image.frames.front());
    return true;
};

}  // namespace

TEST(NewIcons, EncodedPicturesComeBack) {
    struct Case {
        int width, height, colours;
        bool transparentZero;
        size_t lineChars;
    };
    const Case cases[] = {
        {17, 11, 5, false, 36},  {17, 11, 5, true, 36},  {1, 1, 2, false, 36},
        {40, 30, 200, true, 60}, {93, 7, 256, false, 127}, {9, 9, 1, false, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + std::to_string(c.colours));
        const std::vector<Rgb> palette = noisePalette(c.colours, 17);
        int bpp = 1;
        while ((1 << bpp) < c.colours) ++bpp;
        std::vector<uint8_t> indices = noiseValues(static_cast<size_t>(c.width) * c.height, bpp, 23);
        for (uint8_t& i : indices) i = static_cast<uint8_t>(i % c.colours);
        Frame frame;
        ASSERT_TRUE(decodeNewIconsImage(newIconsLines(c.width, c.height, c.transparentZero, palette, indices, c.lineChars), frame));
        ASSERT_EQ(frame.width, c.width);
        ASSERT_EQ(frame.height, c.height);
        for (int i = 0; i < c.width * c.height; ++i) {
            const uint32_t expected = c.transparentZero && indices[i] == 0 ? 0u : argbOf(palette[indices[i]]);
            ASSERT_EQ(pixelAt(frame, i % c.width, i / c.width), expected) << i;
        }
    }
}

TEST(NewIcons, CharacterCodesAndLineRules) {
    const std::vector<Rgb> blackWhite = {{0, 0, 0}, {255, 255, 255}};
    // Header "C", 28 x 1, two colours, then the palette in the same line.
    const std::string paletteLine = newIconsLines(28, 1, false, blackWhite, {})[0];
    struct Case {
        const char* name;
        std::string pixels;
        std::vector<int> white;  // columns expected white
    };
    const Case cases[] = {
        {"0xD3 is 21 zero bits, 0xA1 is 80 (1010000)", "\xD3\xA1", {21, 23}},
        {"0x20 is 0; control characters are ignored", "\x20\n\xA1\t", {7, 9}},
        {"0x9F is 127, 0xD0 is 127", "\x9F\xD0", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
    };
    for (const Case& c : cases) {
        Frame frame;
        ASSERT_TRUE(decodeNewIconsImage({paletteLine, c.pixels}, frame)) << c.name;
        for (int x = 0; x < 28; ++x) {
            const bool white = std::find(c.white.begin(), c.white.end(), x) != c.white.end();
            EXPECT_EQ(pixelAt(frame, x, 0), white ? 0xFFFFFFFFu : 0xFF000000u) << c.name << " column " << x;
        }
    }

    // One colour (characters 0x21 0x22): one bit per pixel, index 1 is beyond the palette: black.
    const std::vector<std::string> one = {newIconsLines(2, 1, false, {{255, 0, 0}}, {})[0], newIconsChars({1, 0})};
    Frame frame;
    ASSERT_TRUE(decodeNewIconsImage(one, frame));
    EXPECT_EQ(one[0].substr(3, 2), "!\"");
    EXPECT_EQ(pixelAt(frame, 0, 0), 0xFF000000u);
    EXPECT_EQ(pixelAt(frame, 1, 0), 0xFFFF0000u);

    // Five colours: 3 bits per pixel. A 2-character line (14 bits) gives 4 pixels and drops 2
    // bits; the next line starts afresh. Pixels the lines do not reach are index 0.
    const std::vector<Rgb> five = noisePalette(5, 3);
    std::vector<int> bits;
    for (unsigned v : {1u, 2u, 3u, 4u}) appendBits(bits, v, 3);
    bits.insert(bits.end(), {1, 1});  // the two spare bits
    std::vector<int> next;
    appendBits(next, 4, 3);
    const std::string header = newIconsLines(7, 1, false, five, {})[0];
    ASSERT_TRUE(decodeNewIconsImage({header, newIconsChars(bits), newIconsChars(next)}, frame));
    const uint32_t expected[] = {argbOf(five[1]), argbOf(five[2]), argbOf(five[3]), argbOf(five[4]),
                                 argbOf(five[4]), argbOf(five[0]), argbOf(five[0])};
    for (int x = 0; x < 7; ++x) EXPECT_EQ(pixelAt(frame, x, 0), expected[x]) << x;
    // With "B" the uncovered pixels are transparent.
    std::string transparentHeader = header;
    transparentHeader[0] = 'B';
    ASSERT_TRUE(decodeNewIconsImage({transparentHeader, newIconsChars(bits)}, frame));
    EXPECT_EQ(pixelAt(frame, 4, 0), 0u);

    // A palette that the lines cannot complete keeps its whole entries; no line is left for pixels.
    const std::vector<std::string> shortPalette = {header.substr(0, 5 + 8)};  // 56 bits: two entries
    ASSERT_TRUE(decodeNewIconsImage({shortPalette[0], std::string()}, frame));
    EXPECT_EQ(pixelAt(frame, 0, 0), argbOf(five[0]));
}

TEST(NewIcons, RejectedHeaders) {
    const std::vector<Rgb> two = {{0, 0, 0}, {1, 1, 1}};
    const std::vector<std::string> good = newIconsLines(4, 4, false, two, std::vector<uint8_t>(16, 1));
    Frame frame;
    ASSERT_TRUE(decodeNewIconsImage(good, frame));
    auto withHeaderChar = [&](size_t at, char value) {
        std::vector<std::string> lines = good;
        lines[0][at] = value;
        return lines;
    };
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"one line only", {good[0]}},
        {"first line of 4 characters", {good[0].substr(0, 4), good[1]}},
        {"width 0", withHeaderChar(1, 0x21)},
        {"height below 0", withHeaderChar(2, 0x20)},
        {"0 colours", [&] { auto l = withHeaderChar(3, 0x21); l[0][4] = 0x21; return l; }()},
        {"257 colours", [&] { auto l = withHeaderChar(3, 0x25); l[0][4] = 0x22; return l; }()},
    };
    for (const auto& [name, lines] : cases) {
        Frame f;
        EXPECT_FALSE(decodeNewIconsImage(lines, f)) << name;
        EXPECT_TRUE(f.pixels.empty()) << name;
    }
}

TEST(GlowIcons, ImagDecoding) {
    const std::vector<Rgb> palette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {100, 110, 120}};
    // Run-length data, 2 bits per pixel: 0xFE then 3 gives three pixels of index 3; 0x02 copies
    // the next three values 1, 2, 1.
    BitWriter rle;
    rle.put(0xFE, 8);
    rle.put(3, 2);
    rle.put(0x80, 8);  // nothing
    rle.put(0x02, 8);
    for (unsigned v : {1u, 2u, 1u}) rle.put(v, 2);
    // Run-length palette: 0xFD repeats 70 four times, then 8 literals: entries (70, 70, 70),
    // (70, 80, 90), (100, 110, 120), (10, 20, 30).
    BitWriter rlePalette;
    rlePalette.put(0xFD, 8);
    rlePalette.put(70, 8);
    rlePalette.put(0x07, 8);
    for (unsigned v : {80u, 90u, 100u, 110u, 120u, 10u, 20u, 30u}) rlePalette.put(v, 8);
    // A literal of six values cut short by the end of the data: 1, 2, 1, the two padding bits as
    // 0, then values with no bits left, which are 0 as well (not the transparent index).
    BitWriter cutShort;
    cutShort.put(0x05, 8);
    for (unsigned v : {1u, 2u, 1u}) cutShort.put(v, 2);

    struct Case {
        const char* name;
        std::vector<IffChunk> chunks;
        std::vector<uint32_t> expected;  // ARGB of the first image, 3 x 2
    };
    const std::vector<uint32_t> rlePixels = {argbOf(palette[3]), argbOf(palette[3]), argbOf(palette[3]),
                                             argbOf(palette[1]), argbOf(palette[2]), argbOf(palette[1])};
    const Case cases[] = {
        {"run-length pixels", {face(3, 2), imag(0, 4, 2, 1, 0, 2, rle.bytes, rgbBytes(palette))}, rlePixels},
        {"transparent index 3 used",
         {face(3, 2), imag(3, 4, 3, 1, 0, 2, rle.bytes, rgbBytes(palette))},
         {0u, 0u, 0u, argbOf(palette[1]), argbOf(palette[2]), argbOf(palette[1])}},
        {"run-length palette",
         {face(3, 2), imag(0, 4, 2, 1, 1, 2, rle.bytes, rlePalette.bytes)},
         {0xFF0A141Eu, 0xFF0A141Eu, 0xFF0A141Eu, 0xFF46505Au, 0xFF646E78u, 0xFF46505Au}},
        {"one byte per pixel, index beyond the palette is black",
         {face(3, 2), imag(0, 4, 2, 0, 0, 8, {0, 1, 2, 3, 4, 9}, rgbBytes(palette))},
         {argbOf(palette[0]), argbOf(palette[1]), argbOf(palette[2]), argbOf(palette[3]), 0xFF000000u, 0xFF000000u}},
        {"bit-packed, short data: missing pixels take the transparent index",
         {face(3, 2), imag(2, 4, 3, 0, 0, 2, {0x1B}, rgbBytes(palette))},  // 00 01 10 11
         {argbOf(palette[0]), argbOf(palette[1]), 0u, argbOf(palette[3]), 0u, 0u}},
        {"run-length values cut short by the end are index 0",
         {face(3, 2), imag(3, 4, 3, 1, 0, 2, cutShort.bytes, rgbBytes(palette))},
         {argbOf(palette[1]), argbOf(palette[2]), argbOf(palette[1]), argbOf(palette[0]), argbOf(palette[0]),
          argbOf(palette[0])}},
        {"palette flag clear: no palette, so black",
         {face(3, 2), imag(0, 4, 0, 0, 0, 8, {0, 1, 2, 3, 0, 1}, rgbBytes(palette))},
         std::vector<uint32_t>(6, 0xFF000000u)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const IconForm form = readForm(iconForm(c.chunks));
        ASSERT_EQ(form.faceWidth, 3);
        ASSERT_EQ(form.faceHeight, 2);
        ASSERT_EQ(form.glowIcons.size(), 1u);
        Frame frame;
        ASSERT_TRUE(glowIconToFrame(form.glowIcons[0], form.faceWidth, form.faceHeight, form.glowIcons[0].palette, frame));
        for (int i = 0; i < 6; ++i) EXPECT_EQ(pixelAt(frame, i % 3, i / 3), c.expected[i]) << i;
    }
}

TEST(GlowIcons, FormWalkAndSharedPalette) {
    const std::vector<Rgb> palette = noisePalette(4, 5);
    // 16 x 16, 2 bits per pixel: 64 bytes are bit-packed, 256 bytes are one byte per pixel.
    const std::vector<uint8_t> indices = noiseValues(256, 2, 8);
    BitWriter packed;
    for (uint8_t v : indices) packed.put(v, 2);
    ASSERT_EQ(packed.bytes.size(), 64u);
    const Bytes form = iconForm({
        imag(0, 4, 2, 0, 0, 2, packed.bytes, rgbBytes(palette)),  // before FACE: ignored
        face(16, 16),
        imag(0, 4, 2, 0, 0, 2, packed.bytes, rgbBytes(palette)),
        imag(0, 4, 0, 0, 0, 2, Bytes(indices.begin(), indices.end()), {}),  // no palette of its own
        imag(0, 4, 2, 0, 0, 9, packed.bytes, rgbBytes(palette)),            // 9 bits per pixel: skipped
        imag(0, 4, 2, 0, 0, 0, packed.bytes, rgbBytes(palette)),            // 0 bits per pixel: skipped
    });
    const IconForm read = readForm(form);
    ASSERT_EQ(read.glowIcons.size(), 2u);
    for (const GlowIconImage& glow : read.glowIcons) {
        Frame frame;
        ASSERT_TRUE(glowIconToFrame(glow, 16, 16, read.glowIcons[0].palette, frame));
        for (int i = 0; i < 256; ++i) ASSERT_EQ(pixelAt(frame, i % 16, i / 16), argbOf(palette[indices[i]])) << i;
    }

    // Through the icon decoder: both images become frames.
    DiskObject icon;
    icon.normal = IconImage{2, 2, 1, {1, 0, 0, 1}};
    icon.trailer = form;
    const Bytes bytes = icon.bytes();
    LoadedImage image;
    ASSERT_TRUE(decodeAmigaIcon(ByteView(bytes.data(), bytes.size()), image, decodeEmbeddedWithStb));
    EXPECT_EQ(image.formatName, L"Amiga icon (GlowIcons, OS 3.5 / 3.9 / 3.2)");
    EXPECT_EQ(image.frames.size(), 2u);
    EXPECT_GT(truncationSweep(kIconAsDecodeFn, bytes), 0u);

    // A FORM size that ends inside the header of the fourth chunk stops the walk before it.
    Bytes cut = form;
    const uint32_t firstTwo = 4 + (8 + 10 + 64 + 12) + (8 + 6) + (8 + 10 + 64 + 12) + 4;
    cut[4] = uint8_t(firstTwo >> 24);
    cut[5] = uint8_t(firstTwo >> 16);
    cut[6] = uint8_t(firstTwo >> 8);
    cut[7] = uint8_t(firstTwo);
    EXPECT_EQ(readForm(cut).glowIcons.size(), 1u);
}

TEST(ArgbIcons, ZlibStreamAtSeveralOffsets) {
    // 3 x 2 pixels: opaque, half transparent, fully transparent.
    const Bytes pixels = {255, 200, 100, 50, 128, 255, 255, 255, 0, 255, 255, 255,
                          255, 1,   2,   3,  64,  0,   128, 255, 255, 0, 0, 0};
    const std::vector<uint32_t> expected = {0xFFC86432u, 0x80808080u, 0u, 0xFF010203u, 0x40002040u, 0xFF000000u};
    for (size_t header : {10u, 0u, 4u, 2u}) {
        SCOPED_TRACE(header);
        const IconForm form = readForm(iconForm({face(3, 2), argb(pixels, header), argb(pixels, header)}));
        ASSERT_EQ(form.argbFrames.size(), 2u);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(pixelAt(form.argbFrames[0], i % 3, i / 3), expected[i]) << i;
    }
    // A damaged or short stream is skipped; so is a chunk that comes before FACE.
    IffChunk damaged = argb(pixels);
    damaged.data.resize(damaged.data.size() - 6);
    IffChunk trailingBytes = argb(pixels);
    trailingBytes.data.insert(trailingBytes.data.end(), 5, 0xAA);  // after a complete stream: fine
    const IconForm form = readForm(iconForm({argb(pixels), face(3, 2), damaged, trailingBytes}));
    EXPECT_EQ(form.argbFrames.size(), 1u);
    // A stream holding more than the picture fills the buffer and still counts.
    Bytes bigger = pixels;
    bigger.insert(bigger.end(), 400, 7);
    EXPECT_EQ(readForm(iconForm({face(3, 2), argb(bigger)})).argbFrames.size(), 1u);
    // Too few pixels do not.
    EXPECT_TRUE(readForm(iconForm({face(3, 2), argb(Bytes(pixels.begin(), pixels.end() - 4))})).argbFrames.empty());
}

namespace {

Bytes pngChunk(const char* type, const Bytes& data) {
    Bytes out;
    put32(out, static_cast<uint32_t>(data.size()));
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    put32(out, static_cast<uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
    return out;
}

// The PNG with an icOn chunk placed right after IHDR.
Bytes withIconChunk(const Bytes& png, const Bytes& attributes) {
    const size_t afterIhdr = 8 + 25;
    Bytes out(png.begin(), png.begin() + afterIhdr);
    const Bytes chunk = pngChunk("icOn", attributes);
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), png.begin() + afterIhdr, png.end());
    return out;
}

void putTagString(Bytes& out, uint32_t tag, const std::string& text) {
    put32(out, tag);
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

void putTagValue(Bytes& out, uint32_t tag, uint32_t value) {
    put32(out, tag);
    put32(out, value);
}

}  // namespace

TEST(Os4PngIcons, FramesAndAttributes) {
    TempDir dir;
    ASSERT_EQ(run("convert -seed 2 -size 13x9 plasma: -depth 8 -strip " + dir.file("a.png")), 0);
    ASSERT_EQ(run("convert -size 7x5 gradient:red-blue -alpha set -channel A -evaluate set 50% +channel -depth 8 -strip " +
                  dir.file("b.png")),
              0);
    ASSERT_EQ(run("convert -size 3x3 xc:green -strip " + dir.file("c.png")), 0);
    const Bytes a = readBytes(dir.file("a.png"));
    const Bytes b = readBytes(dir.file("b.png"));
    const Bytes c = readBytes(dir.file("c.png"));

    Bytes attributes;
    putTagValue(attributes, 0x8000100F, 4);
    putTagValue(attributes, 0x80001001, 77);
    putTagString(attributes, 0x8000100A, "SYS:Utilities/MultiView");
    putTagString(attributes, 0x80001008, "not shown");
    putTagValue(attributes, 0x80001009, 8192);
    putTagString(attributes, 0x8000100B, "FILETYPE=PNG");
    putTagString(attributes, 0x8000100B, "DONOTWAIT \xA9");
    Bytes stopped = attributes;
    putTagValue(stopped, 0x80001010, 0);
    putTagString(stopped, 0x8000100B, "AFTER=STOP");
    putTagValue(stopped, 0x80001009, 1);

    Bytes icon = withIconChunk(a, stopped);
    icon.insert(icon.end(), b.begin(), b.end());
    icon.insert(icon.end(), c.begin(), c.end());  // a third PNG is ignored
    LoadedImage image;
    ASSERT_TRUE(decodeAmigaIcon(ByteView(icon.data(), icon.size()), image, decodeEmbeddedWithStb));
    EXPECT_EQ(image.formatName, L"Amiga icon (OS 4 PNG)");
    ASSERT_EQ(image.frames.size(), 2u);
    int index = 0;
    for (const char* name : {"a.png", "b.png"}) {
        Rgba reference;
        ASSERT_TRUE(readWithImageMagick(dir.file(name), reference));
        const Rgba got = frameToRgba(image.frames[index]);
        EXPECT_EQ(image.frames[index].delayMs, 100u);
        ASSERT_EQ(got.width, reference.width);
        EXPECT_EQ(got.pixels, premultiplied(reference).pixels) << name;
        ++index;
    }
    const std::vector<std::wstring> lines = {L"Icon type = Project", L"Default tool = SYS:Utilities/MultiView",
                                             L"Stack size = 8192", L"Tool type = FILETYPE=PNG",
                                             L"Tool type = DONOTWAIT \u00A9"};
    EXPECT_EQ(image.metadataLines, lines);
    EXPECT_GT(truncationSweep(kIconAsDecodeFn, Bytes(icon.begin(), icon.end() - static_cast<long>(c.size()))), 0u);

    // One PNG without attributes: one frame and only the icon type line.
    LoadedImage plain;
    ASSERT_TRUE(decodeOs4PngIcon(ByteView(a.data(), a.size()), plain, decodeEmbeddedWithStb));
    EXPECT_EQ(plain.frames.size(), 1u);
    EXPECT_EQ(plain.metadataLines, std::vector<std::wstring>{L"Icon type = ?"});

    // A first PNG that does not decode leaves the second as the only frame; none decoding fails.
    Bytes broken = withIconChunk(a, attributes);
    const auto idat = std::search(broken.begin(), broken.end(), std::begin("IDAT"), std::begin("IDAT") + 4);
    ASSERT_NE(idat, broken.end());
    std::fill(idat + 4, idat + 12, 0);  // no zlib stream, chunk lengths kept
    Bytes brokenThenGood = broken;
    brokenThenGood.insert(brokenThenGood.end(), b.begin(), b.end());
    LoadedImage partial;
    ASSERT_TRUE(decodeOs4PngIcon(ByteView(brokenThenGood.data(), brokenThenGood.size()), partial, decodeEmbeddedWithStb));
    ASSERT_EQ(partial.frames.size(), 1u);
    EXPECT_EQ(partial.frames[0].width, 7);
    EXPECT_EQ(partial.metadataLines.size(), 5u);  // the attributes still come from the first PNG
    LoadedImage none;
    EXPECT_FALSE(decodeOs4PngIcon(ByteView(broken.data(), broken.size()), none, decodeEmbeddedWithStb));
    EXPECT_TRUE(none.frames.empty());
    EXPECT_TRUE(none.metadataLines.empty());
    EXPECT_FALSE(decodeOs4PngIcon(ByteView(a.data(), a.size()), none, EmbeddedDecodeFn()));

    // Through the dispatcher with the default platform.
    writeBytes(dir.file("os4.info"), withIconChunk(a, attributes));
    LoadedImage loaded;
    std::wstring error;
    ASSERT_TRUE(loadImage(fromUtf8(dir.file("os4.info")), false, loaded, error));
    EXPECT_EQ(loaded.formatName, L"Amiga icon (OS 4 PNG)");
    EXPECT_EQ(loaded.detailsHeading, L"Amiga icon details");
    EXPECT_TRUE(loaded.enlargeToFit);
}
