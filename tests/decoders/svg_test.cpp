// SVG rendering: the size rule, units at 96 dots per inch, pixel layout and the dispatcher row.
#include <gtest/gtest.h>

#include <string>

#include "core/text.h"
#include "decoders/svg.h"
#include "load/dispatcher.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

// The size strings go into the attributes as given, so a case can pass units such as "1in". No
// viewBox is written, so the coordinates in the body share the unit of a plain width and height,
// and a test finds a pixel by multiplying them by the render scale.
std::string drawing(const std::string& width, const std::string& height, const std::string& body = "") {
    return "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + width + "\" height=\"" +
           height + "\">" + body + "</svg>\n";
}

// The view borrows the string's bytes, so the text must outlive the call. Its length comes from
// size(), so NUL bytes inside the text are passed on too.
bool render(const std::string& text, LoadedImage& image) {
    return renderSvg(ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()), image);
}

// Expects four bytes a pixel in the order B, G, R, A and rows without padding. Nothing checks x
// and y, so they must lie inside the frame. Building the value by shifts gives the same ARGB
// number on either byte order.
uint32_t pixelAt(const Frame& f, int x, int y) {
    const uint8_t* p = f.pixels.data() + (static_cast<size_t>(y) * f.width + x) * 4;
    return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];  // ARGB
}

}  // namespace

TEST(Svg, RenderedSizeFollowsTheLongerSideAndTheEightfoldLimit) {
    struct Case {
        std::string width, height;
        int expectedWidth, expectedHeight;
    };
    // The expected sizes follow a scale of 1800 / longer side, at most 8, with fractions dropped.
    // For 2000 x 3 the scale is 0.9, so the height 2.7 becomes 2; for 2cm, 75.59 * 8 = 604.7
    // becomes 604.
    const Case cases[] = {
        {"100", "50", 800, 400},          // eightfold limit
        {"3600", "1200", 1800, 600},      // longer side to 1800
        {"2000", "3", 1800, 2},
        {"1", "1", 8, 8},
        {"1200px", "3600px", 600, 1800},
        {"1in", "0.5in", 768, 384},       // 96 x 48 pixels
        {"2cm", "1cm", 604, 302},         // 75.59 x 37.80 pixels
        // A side below 1 is raised to 1; 1800 / 100000 in 32-bit float times 100000 is just under 1800.
        {"100000", "1", 1799, 1},
    };
    for (const Case& c : cases) {
        LoadedImage image;
        // Filled in beforehand to show that the renderer leaves the name alone; the name "SVG" is
        // expected only after loadImage.
        image.formatName = L"kept";
        ASSERT_TRUE(render(drawing(c.width, c.height), image)) << c.width << " x " << c.height;
        ASSERT_EQ(image.frames.size(), 1u);
        const Frame& f = image.frames[0];
        EXPECT_EQ(f.width, c.expectedWidth) << c.width << " x " << c.height;
        EXPECT_EQ(f.height, c.expectedHeight) << c.width << " x " << c.height;
        EXPECT_EQ(f.delayMs, 100u);
        EXPECT_EQ(image.pixelFormatText, formatWide(L"vector, rendered at %dx%d", c.expectedWidth, c.expectedHeight));
        EXPECT_EQ(image.formatName, L"kept");
    }
}

TEST(Svg, PixelsArePremultipliedBgraAndTransparentWhereNothingIsDrawn) {
    const std::string body =
        "<rect x=\"0\" y=\"0\" width=\"50\" height=\"50\" fill=\"#ff0000\"/>"
        "<rect x=\"50\" y=\"0\" width=\"25\" height=\"50\" fill=\"#0000ff\" fill-opacity=\"0.5\"/>";
    LoadedImage image;
    ASSERT_TRUE(render(drawing("100", "50", body), image));
    const Frame& f = image.frames[0];
    // Fixes the scale at 8, on which the sample points below rest: pixel (200, 200) is (25, 25) in
    // the drawing, inside the red square.
    ASSERT_EQ(f.width, 800);
    EXPECT_EQ(pixelAt(f, 200, 200), 0xFFFF0000u);
    // Pixel 500 is 62.5 in the drawing, inside the half-opaque blue strip that runs from 50 to 75.
    const uint32_t half = pixelAt(f, 500, 200);
    const uint32_t alpha = half >> 24;
    // Half of 255 is 127.5, so either rounding is accepted; the next check uses the alpha actually
    // found.
    EXPECT_NEAR(alpha, 128, 1);
    EXPECT_EQ(half, (alpha << 24) | alpha);  // blue at full strength, premultiplied
    // Pixel 700 is 87.5 in the drawing, right of both rectangles, so all four bytes must be zero.
    EXPECT_EQ(pixelAt(f, 700, 200), 0u);
}

TEST(Svg, DrawingsWithoutAPositiveSizeFail) {
    for (const std::string& text : {drawing("0", "50"), drawing("50", "-2"), std::string("no drawing here"),
                                    std::string()}) {
        LoadedImage image;
        EXPECT_FALSE(render(text, image)) << text;
        EXPECT_TRUE(image.frames.empty());
        EXPECT_TRUE(image.pixelFormatText.empty());
    }
    // A NUL byte ends the text: what follows it is never parsed.
    std::string cut = drawing("10", "20");
    // The length is given explicitly because a "\0" literal would be read as an empty string. Only
    // the XML declaration stands before the NUL, so there is no drawing to size.
    cut.insert(cut.find("<svg"), std::string(1, '\0'));
    LoadedImage image;
    EXPECT_FALSE(render(cut, image));
    // Here a whole drawing precedes the NUL, so the zero-width element behind it must not matter.
    std::string tail = drawing("10", "20") + std::string(1, '\0') + "<svg width=\"0\">";
    EXPECT_TRUE(render(tail, image));
}

TEST(Svg, DispatcherRowAndFallback) {
    TempDir dir;
    // The upper-case extension must still reach the SVG row.
    writeText(dir.file("picture.SVG"), drawing("3600", "1200", "<circle cx=\"1800\" cy=\"600\" r=\"500\"/>"));
    LoadedImage image;
    std::wstring error;
    ASSERT_TRUE(loadImage(fromUtf8(dir.file("picture.SVG")), false, image, error));
    EXPECT_EQ(image.formatName, L"SVG");
    EXPECT_EQ(image.pixelFormatText, L"vector, rendered at 1800x600");
    EXPECT_TRUE(image.hasTransparency);
    // The scale is 0.5, so the circle's centre (1800, 600) lands on (900, 300). With no fill
    // given, SVG paints opaque black.
    EXPECT_EQ(pixelAt(image.frames[0], 900, 300), 0xFF000000u);

    // A zero-width drawing goes to the fallback chain, where nothing reads it.
    writeText(dir.file("zero.svg"), drawing("0", "10"));
    LoadedImage failed;
    EXPECT_FALSE(loadImage(fromUtf8(dir.file("zero.svg")), false, failed, error));
    EXPECT_EQ(error, kUnsupportedImageText);

    // A PNG called .svg still loads through the fallback chain, named by it.
    ASSERT_EQ(run("convert -size 4x3 xc:red png:" + dir.file("png.svg")), 0);
    LoadedImage png;
    ASSERT_TRUE(loadImage(fromUtf8(dir.file("png.svg")), false, png, error));
    EXPECT_EQ(png.formatName, L"image (built-in decoder)");
    EXPECT_EQ(png.frames[0].width, 4);
}

TEST(Svg, TruncationSweep) {
    const std::string text = drawing("4", "2", "<path d=\"M0 0 L4 2 L0 2 Z\" fill=\"#336699\" stroke=\"red\"/>");
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    // Adapts the renderer, which fills a LoadedImage, to the sweep's single-frame signature.
    const DecodeFn asFrame = [](ByteView b, Frame& frame) {
        LoadedImage image;
        if (!renderSvg(b, image)) return false;
        frame = std::move(image.frames.at(0));
        return true;
    };
    // The text ends in a newline after the closing tag, so losing just that byte still leaves a
    // complete drawing.
    EXPECT_GE(truncationSweep(asFrame, bytes), 1u);
}

// A lone stop must colour the whole shape whatever its offset, for linear and radial gradients
// alike. The samples are the centres of the two squares, (25, 25) and (75, 25) times 8.
TEST(Svg, GradientWithOneStopPaintsItsColour) {
    const std::string body =
        "<defs><linearGradient id=\"g\"><stop offset=\"0.3\" stop-color=\"#00ff00\"/></linearGradient>"
        "<radialGradient id=\"r\"><stop offset=\"1\" stop-color=\"#0000ff\"/></radialGradient></defs>"
        "<rect width=\"50\" height=\"50\" fill=\"url(#g)\"/>"
        "<rect x=\"50\" width=\"50\" height=\"50\" fill=\"url(#r)\"/>";
    LoadedImage image;
    ASSERT_TRUE(render(drawing("100", "50", body), image));
    EXPECT_EQ(pixelAt(image.frames[0], 200, 200), 0xFF00FF00u);
    EXPECT_EQ(pixelAt(image.frames[0], 600, 200), 0xFF0000FFu);
}

TEST(Svg, ColourKeywordsOfTheWholeSvgListMatchImageMagick) {
    // A basic name and a spread of the extended list, each filling a 10 x 10 square; the colour at
    // each square's centre must be ImageMagick's value for the same keyword. (ImageMagick's grey
    // and gray are X11's 190, not the SVG list's 128, so they are left out.)
    const std::vector<std::string> keywords = {"red", "darkslateblue", "fuchsia", "lime", "olive",
                                               "teal", "navy", "maroon", "silver", "orange", "cornflowerblue",
                                               "goldenrod", "lightcoral", "darkseagreen", "purple", "indigo"};
    std::string body;
    for (size_t i = 0; i < keywords.size(); ++i) {
        body += "<rect x=\"" + std::to_string(i * 10) + "\" y=\"0\" width=\"10\" height=\"10\" fill=\"" + keywords[i] +
                "\"/>";
    }
    LoadedImage image;
    ASSERT_TRUE(render(drawing(std::to_string(keywords.size() * 10), "10", body), image));
    const Frame& f = image.frames[0];
    // Taken from the frame rather than fixed at 8, because a list of more than 22 keywords would
    // be wider than 225 units and push the scale below the limit.
    const float scale = static_cast<float>(f.height) / 10.0f;
    TempDir dir;
    for (size_t i = 0; i < keywords.size(); ++i) {
        const std::string pam = dir.file(keywords[i] + ".pam");
        ASSERT_EQ(run("convert xc:" + keywords[i] + " -depth 8 -alpha on pam:" + pam), 0) << keywords[i];
        Rgba reference;
        ASSERT_TRUE(parsePam(readBytes(pam), reference)) << keywords[i];
        // The reference bytes run R, G, B, unlike the frame's, and are packed here into pixelAt's
        // ARGB form with full alpha.
        const uint32_t expected = 0xFF000000u | (uint32_t(reference.pixels[0]) << 16) |
                                  (uint32_t(reference.pixels[1]) << 8) | reference.pixels[2];
        // The centre of square i: for i = 2 at scale 8 it is (20 + 5) * 8 = 200.
        const int x = static_cast<int>((static_cast<float>(i) * 10 + 5) * scale);
        const int y = static_cast<int>(5 * scale);
        EXPECT_EQ(pixelAt(f, x, y), expected) << keywords[i];
    }
}

TEST(SvgRange, HugeCoordinatesAreNotRasterised) {
    // Fill and stroke of paths reaching 1e13 pixels: the rasteriser's fixed point would overflow.
    const std::string svg =
        "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'>"
        "<rect width='100' height='100' fill='#00ff00'/>"
        "<path d='M 0 0 L 1e13 5 L 5 1e13 Z' fill='red'/>"
        "<path d='M -1e13 50 L 1e13 51' stroke='blue' stroke-width='3'/>"
        "<path d='M 10 10 L 20 10' stroke='red' stroke-width='1e13'/>"
        "</svg>";
    LoadedImage image;
    // Shapes out of range are to be left out without failing the drawing as a whole.
    ASSERT_TRUE(renderSvg(ByteView(reinterpret_cast<const uint8_t*>(svg.data()), svg.size()), image));
    const Frame& f = image.frames[0];
    // The centre pixel, which the red triangle and the blue line (three units wide, near y = 50.5)
    // would both cover if drawn. Either would take green, p[1], down from 255.
    const uint8_t* p = f.pixels.data() + (static_cast<size_t>(f.height / 2) * f.width + f.width / 2) * 4;
    EXPECT_EQ(p[1], 255);  // the green background, nothing of the hidden shapes
    EXPECT_EQ(p[2], 0);
}
