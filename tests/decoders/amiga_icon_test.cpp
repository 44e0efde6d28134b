// Amiga icons: classic DiskObject images against netpbm's infotopam, the choice among the
// generations a file carries, the detail lines and the dispatcher's rules for "info".
#include <gtest/gtest.h>

#include "amiga_icon_builder.h"
#include "core/text.h"
#include "decoders/amiga_icon.h"
#include "load/dispatcher.h"
#include "load/platform.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

struct Decoded {
    bool ok = false;
    LoadedImage image;
};

Decoded decodeIcon(const Bytes& bytes) {
    Decoded d;
    d.ok = decodeAmigaIcon(ByteView(bytes.data(), bytes.size()), d.image, decodeEmbeddedWithStb);
    return d;
}

uint32_t pixelAt(const Frame& f, int x, int y) {
    const uint8_t* p = f.pixels.data() + (static_cast<size_t>(y) * f.width + x) * 4;
    return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];  // ARGB
}

// The icon decoder as a DecodeFn for the truncation sweep: every frame it appends must be whole.
const DecodeFn kIconAsDecodeFn = [](ByteView bytes, Frame& frame) {
    LoadedImage image;
    if (!decodeAmigaIcon(bytes, image, decodeEmbeddedWithStb)) return false;
    for (const Frame& f : image.frames) {
        EXPECT_EQ(f.pixels.size(), static_cast<size_t>(f.width) * f.height * 4);
    }
    EXPECT_FALSE(image.formatName.empty());
    frame = std::move(image.frames.front());
    return true;
};

std::vector<std::wstring> linesStartingWith(const LoadedImage& image, const std::wstring& prefix) {
    std::vector<std::wstring> out;
    for (const std::wstring& line : image.metadataLines) {
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    }
    return out;
}

IconImage noiseImage(int width, int height, int depth, uint32_t seed) {
    return {width, height, depth, noiseValues(static_cast<size_t>(width) * height, depth, seed)};
}

}  // namespace

TEST(AmigaIcon, ClassicImagesMatchInfotopam) {
    // infotopam reads 1- and 2-plane icons with its own colours; they are replaced by this
    // decoder's palettes, and index 0 by a marker colour that must come out transparent. This
    // netpbm's infotopam takes the leftmost pixel from the least significant bit and the first
    // plane as the most significant one, so it reads a copy written in that order: the header,
    // drawer data, image sizes and row padding are still its own reading.
    TempDir dir;
    struct Case {
        const char* name;
        int depth;
        uint32_t userData;
        bool drawerData;
        const char* colours;  // infotopam -numcolors pairs; it shows a 1-plane 0 as index 1, 1 as index 2
    };
    const Case cases[] = {
        {"OS 1.x, 2 planes", 2, 0, false, "4 0 '#123456' 1 '#FFFFFF' 2 '#000000' 3 '#FF8800'"},
        {"OS 2.x, 2 planes, drawer data", 2, 1, true, "4 0 '#123456' 1 '#000000' 2 '#FFFFFF' 3 '#3B67A2'"},
        {"OS 1.x, 1 plane", 1, 0, false, "2 1 '#123456' 2 '#FFFFFF'"},
        {"OS 2.x, 1 plane, drawer data", 1, 1, true, "2 1 '#123456' 2 '#000000'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiskObject icon;
        icon.userData = c.userData;
        icon.drawerData = c.drawerData;
        icon.normal = noiseImage(37, 19, c.depth, 11);
        icon.selected = noiseImage(21, 30, c.depth, 12);
        const Bytes bytes = icon.bytes();
        writeBytes(dir.file("i.info"), icon.forInfotopam().bytes());
        const Decoded d = decodeIcon(bytes);
        ASSERT_TRUE(d.ok);
        ASSERT_EQ(d.image.frames.size(), 2u);
        for (int which = 0; which < 2; ++which) {
            const std::string pam = dir.file("ref.pam");
            ASSERT_EQ(run(std::string("infotopam -forcecolor") + (which ? " -selected" : "") + " -numcolors " + c.colours + " " + dir.file("i.info") + " > " + pam + " 2>/dev/null"),
                      0);
            Rgba reference;
            ASSERT_TRUE(readPamAsRgba(pam, reference));
            for (size_t i = 0; i < reference.pixels.size(); i += 4) {
                if (reference.pixels[i] == 0x12 && reference.pixels[i + 1] == 0x34 && reference.pixels[i + 2] == 0x56) {
                    std::fill_n(reference.pixels.begin() + static_cast<long>(i), 4, 0);
                }
            }
            const Rgba got = frameToRgba(d.image.frames[which]);
            ASSERT_EQ(got.width, reference.width);
            ASSERT_EQ(got.height, reference.height);
            EXPECT_EQ(got.pixels, reference.pixels) << "frame " << which;
        }
        EXPECT_GT(truncationSweep(kIconAsDecodeFn, bytes), 0u);
    }
}

TEST(AmigaIcon, ClassicColoursAndFormatNames) {
    struct Case {
        const char* name;
        uint32_t userData;
        int depth;
        std::vector<uint8_t> values;
        std::vector<uint32_t> expected;  // ARGB
        const wchar_t* formatName;
    };
    const Case cases[] = {
        {"OS 1.x", 0, 2, {0, 1, 2, 3}, {0u, 0xFFFFFFFFu, 0xFF000000u, 0xFFFF8800u}, L"Amiga icon (classic, OS 1.x)"},
        {"OS 2.x", 1, 2, {0, 1, 2, 3}, {0u, 0xFF000000u, 0xFFFFFFFFu, 0xFF3B67A2u}, L"Amiga icon (classic, OS 2.x / 3.x)"},
        {"MagicWB, user data 0: 1-3 from the OS 1.x colours, 4-7 from the 8-colour palette",
         0,
         3,
         {3, 4, 5, 6, 7},
         {0xFFFF8800u, 0xFF7B7B7Bu, 0xFFAFAFAFu, 0xFFAA907Cu, 0xFFFFA997u},
         L"Amiga icon (MagicWB / 8-colour classic)"},
        {"8 planes: 8 and above are grey", 1, 8, {7, 8, 200, 255}, {0xFFFFA997u, 0xFF080808u, 0xFFC8C8C8u, 0xFFFFFFFFu},
         L"Amiga icon (MagicWB / 8-colour classic)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiskObject icon;
        icon.userData = c.userData;
        icon.normal = IconImage{static_cast<int>(c.values.size()), 1, c.depth, c.values};
        const Decoded d = decodeIcon(icon.bytes());
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.image.formatName, c.formatName);
        ASSERT_EQ(d.image.frames.size(), 1u);
        for (size_t x = 0; x < c.values.size(); ++x) EXPECT_EQ(pixelAt(d.image.frames[0], int(x), 0), c.expected[x]) << x;
    }
}

TEST(AmigaIcon, DetailLines) {
    DiskObject icon;
    icon.version = 1;
    icon.type = 3;
    icon.normal = noiseImage(5, 4, 3, 1);
    icon.selected = noiseImage(5, 4, 3, 2);
    icon.defaultTool = "SYS:Utilities/More";
    icon.toolTypes = std::vector<std::string>{"DONOTWAIT", "IM1=xx", "FILETYPE=text \xE9t\xE9", "IM2=yy"};
    icon.toolWindow = "CON:0/0/640/200";
    icon.stackSize = 4096;
    Decoded d = decodeIcon(icon.bytes());
    ASSERT_TRUE(d.ok);
    // The IM1 lines do not decode, so the classic images are shown, but NewIcons are listed.
    const std::vector<std::wstring> expected = {
        L"Icon type = Tool",
        L"DiskObject version = 1",
        L"Images in file = classic (MagicWB-compatible 8 colours), NewIcons",
        L"Default tool = SYS:Utilities/More",
        L"Tool window = CON:0/0/640/200",
        L"Stack size = 4096",
        L"Tool type = DONOTWAIT",
        L"Tool type = FILETYPE=text \u00E9t\u00E9",
        L"Frames = 1: normal, 2: selected",
    };
    EXPECT_EQ(d.image.metadataLines, expected);
    EXPECT_EQ(d.image.formatName, L"Amiga icon (MagicWB / 8-colour classic)");

    // One image, no strings, stack 0, type 9, version 65535: the short form.
    DiskObject plain;
    plain.type = 9;
    plain.version = 65535;
    plain.normal = noiseImage(3, 3, 2, 5);
    plain.toolTypes = std::vector<std::string>{};  // an array value of 4: no tool types
    d = decodeIcon(plain.bytes());
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.image.metadataLines, (std::vector<std::wstring>{L"Icon type = ?", L"DiskObject version = 65535"}));

    // Icon type 0 is "?" as well; every named type.
    const wchar_t* names[] = {L"?", L"Disk", L"Drawer", L"Tool", L"Project", L"Trashcan", L"Device", L"Kickstart", L"AppIcon", L"?"};
    for (uint8_t type = 0; type <= 9; ++type) {
        plain.type = type;
        d = decodeIcon(plain.bytes());
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.image.metadataLines[0], std::wstring(L"Icon type = ") + names[type]);
    }
}

TEST(AmigaIcon, InvalidImagesAndDamagedParts) {
    // A 77-byte file with the magic fails; 78 bytes without images fails too.
    DiskObject empty;
    Bytes bytes = empty.bytes();
    ASSERT_EQ(bytes.size(), 78u);
    EXPECT_FALSE(decodeIcon(bytes).ok);
    bytes.pop_back();
    EXPECT_FALSE(decodeIcon(bytes).ok);

    struct Case {
        const char* name;
        IconImage image;
    };
    const Case invalid[] = {
        {"1025 pixels wide", noiseImage(1025, 1, 1, 3)},
        {"height 0", IconImage{4, 0, 1, {}}},
        {"depth 9", IconImage{1, 1, 9, {0}}},
        {"no data pointer", IconImage{2, 2, 1, {1, 1, 1, 1}, false}},
    };
    for (const Case& c : invalid) {
        DiskObject icon;
        icon.normal = c.image;
        EXPECT_FALSE(decodeIcon(icon.bytes()).ok) << c.name;
    }
    // 1024 wide is still valid.
    DiskObject wide;
    wide.normal = noiseImage(1024, 2, 1, 3);
    EXPECT_TRUE(decodeIcon(wide.bytes()).ok);

    // An invalid normal image is skipped over by its header only: the selected image read from
    // the next bytes is valid but never shown without a valid normal image.
    DiskObject badFirst;
    badFirst.normal = IconImage{2, 2, 1, {1, 1, 1, 1}, false};
    badFirst.selected = noiseImage(4, 4, 2, 9);
    EXPECT_FALSE(decodeIcon(badFirst.bytes()).ok);

    // A selected image cut short makes only that one invalid; the strings after it are lost.
    DiskObject cut;
    cut.normal = noiseImage(8, 8, 2, 1);
    cut.selected = noiseImage(16, 16, 2, 2);
    cut.defaultTool = "Tool";
    Bytes cutBytes = cut.bytes();
    cutBytes.resize(cutBytes.size() - 20);
    Decoded d = decodeIcon(cutBytes);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.image.frames.size(), 1u);
    EXPECT_TRUE(linesStartingWith(d.image, L"Default tool").empty());

    // A tool-type array that claims more strings than there are ends at the first that does not
    // fit; the earlier ones are kept.
    DiskObject types;
    types.normal = noiseImage(2, 2, 1, 1);
    types.toolTypes = std::vector<std::string>{"A=1", "B=2"};
    Bytes typeBytes = types.bytes();
    const size_t arrayAt = typeBytes.size() - (4 + 8 + 8);
    ASSERT_EQ(typeBytes[arrayAt + 3], 12);
    typeBytes[arrayAt + 3] = 40;
    d = decodeIcon(typeBytes);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(linesStartingWith(d.image, L"Tool type = "), (std::vector<std::wstring>{L"Tool type = A=1", L"Tool type = B=2"}));
}

TEST(AmigaIcon, NewerGenerationsWinAndAreListed) {
    const std::vector<Rgb> palette = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}};
    const std::vector<uint8_t> indices = {1, 2, 2, 1, 0, 1};
    const std::vector<std::string> im1 = newIconsLines(3, 2, false, palette, indices);
    const std::vector<std::string> im2 = newIconsLines(2, 1, true, palette, {2, 0});
    std::vector<std::string> toolTypes = {"PUBSCREEN=Workbench"};
    for (const auto& l : im1) toolTypes.push_back("IM1=" + l);
    for (const auto& l : im2) toolTypes.push_back("IM2=" + l);

    const Bytes glowForm = iconForm({face(2, 2), imag(0, 2, 2, 0, 0, 1, {0, 1, 1, 0}, rgbBytes({{1, 2, 3}, {4, 5, 6}}))});
    Bytes argbPixels;
    for (int i = 0; i < 4; ++i) argbPixels.insert(argbPixels.end(), {255, uint8_t(10 * i), 20, 30});
    const Bytes argbForm = iconForm({face(2, 2), imag(0, 2, 2, 0, 0, 1, {0, 1, 1, 0}, rgbBytes({{1, 2, 3}, {4, 5, 6}})),
                                     argb(argbPixels)});

    struct Case {
        const char* name;
        bool classic;
        bool newIcons;
        Bytes trailer;
        const wchar_t* formatName;
        size_t frames;
        const wchar_t* imagesLine;  // nullptr: no such line
    };
    const Case cases[] = {
        {"classic and NewIcons", true, true, {}, L"Amiga icon (NewIcons)", 2, L"Images in file = classic, NewIcons"},
        {"NewIcons only", false, true, {}, L"Amiga icon (NewIcons)", 2, nullptr},
        {"classic, NewIcons and GlowIcons", true, true, glowForm, L"Amiga icon (GlowIcons, OS 3.5 / 3.9 / 3.2)", 1,
         L"Images in file = classic, NewIcons, GlowIcons (OS 3.5+)"},
        {"everything", true, true, argbForm, L"Amiga icon (ARGB, OS 4)", 1,
         L"Images in file = classic, NewIcons, GlowIcons (OS 3.5+), ARGB (OS 4)"},
        {"classic only", true, false, {}, L"Amiga icon (classic, OS 1.x)", 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiskObject icon;
        if (c.classic) icon.normal = noiseImage(4, 4, 2, 7);
        icon.toolTypes = c.newIcons ? toolTypes : std::vector<std::string>{"PUBSCREEN=Workbench"};
        icon.trailer = c.trailer;
        const Bytes bytes = icon.bytes();
        const Decoded d = decodeIcon(bytes);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.image.formatName, c.formatName);
        EXPECT_EQ(d.image.frames.size(), c.frames);
        const auto images = linesStartingWith(d.image, L"Images in file = ");
        if (c.imagesLine) {
            EXPECT_EQ(images, std::vector<std::wstring>{c.imagesLine});
        } else {
            EXPECT_TRUE(images.empty());
        }
        // IM1= and IM2= tool types never appear as tool-type lines.
        EXPECT_EQ(linesStartingWith(d.image, L"Tool type = "), std::vector<std::wstring>{L"Tool type = PUBSCREEN=Workbench"});
        EXPECT_EQ(linesStartingWith(d.image, L"Frames = ").size(), c.frames > 1 ? 1u : 0u);
        EXPECT_GT(truncationSweep(kIconAsDecodeFn, bytes), 0u);
    }

    // The NewIcons frames are the pictures that were encoded.
    DiskObject icon;
    icon.toolTypes = toolTypes;
    const Decoded d = decodeIcon(icon.bytes());
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.image.frames.size(), 2u);
    EXPECT_EQ(pixelAt(d.image.frames[0], 0, 0), 0xFFFF0000u);
    EXPECT_EQ(pixelAt(d.image.frames[0], 1, 1), 0xFF000000u);  // index 0 opaque without "B"
    EXPECT_EQ(pixelAt(d.image.frames[1], 0, 0), 0xFF00FF00u);
    EXPECT_EQ(pixelAt(d.image.frames[1], 1, 0), 0u);  // index 0 transparent with "B"

    // A GlowIcons form whose first image cannot be coloured (FACE too large is impossible, so an
    // IMAG before FACE is simply ignored) leaves the classic image in charge.
    DiskObject ignored;
    ignored.normal = noiseImage(4, 4, 2, 7);
    ignored.trailer = iconForm({imag(0, 2, 2, 0, 0, 1, {0, 1, 1, 0}, rgbBytes({{1, 2, 3}, {4, 5, 6}})), face(2, 2)});
    const Decoded i = decodeIcon(ignored.bytes());
    ASSERT_TRUE(i.ok);
    EXPECT_EQ(i.image.formatName, L"Amiga icon (classic, OS 1.x)");
    EXPECT_TRUE(linesStartingWith(i.image, L"Images in file = ").empty());
}

TEST(AmigaIconRoute, DispatcherSetsHeadingAndEnlargeToFit) {
    TempDir dir;
    DiskObject icon;
    icon.normal = noiseImage(6, 5, 2, 4);
    writeBytes(dir.file("Tool.INFO"), icon.bytes());
    LoadedImage image;
    std::wstring error;
    ASSERT_TRUE(loadImage(fromUtf8(dir.file("Tool.INFO")), false, image, error));
    EXPECT_EQ(image.formatName, L"Amiga icon (classic, OS 1.x)");
    EXPECT_EQ(image.detailsHeading, L"Amiga icon details");
    EXPECT_TRUE(image.enlargeToFit);
    EXPECT_TRUE(image.hasTransparency);  // index 0 pixels are transparent
    EXPECT_EQ(image.metadataLines.front(), L"Icon type = Tool");

    // Not an icon: the route fails and the chain ends in the fixed message, with no heading.
    writeBytes(dir.file("bad.info"), Bytes(100, 0));
    LoadedImage bad;
    EXPECT_FALSE(loadImage(fromUtf8(dir.file("bad.info")), false, bad, error));
    EXPECT_EQ(error, kUnsupportedImageText);
}
