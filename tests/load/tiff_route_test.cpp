// The loader's TIFF route: libtiff's pages with the details the platform route gives, a damaged
// file refused with libtiff's reason before any other decoder sees it, a file libtiff does not
// take left to the platform, the probe that opens a TIFF in the background and the reduced page
// shown before the full picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/load_context.h"
#include "core/text.h"
#include "core/tiff_block.h"
#include "load/dispatcher.h"
#include "load/shrink_on_load.h"
#include "load/staged_load.h"
#include "save/rewrite.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

// A platform that records whether its decoder was asked to open anything.
struct RecordingPlatform {
    int opened = 0;
    ImagingPlatform make() {
        ImagingPlatform p;
        p.openDecoder = [this](const std::wstring&) -> PlatformDecoder {
            ++opened;
            return nullptr;
        };
        return p;
    }
};

struct Files {
    TempDir dir;
    bool made = false;
    Files() {
        made = run("cd " + dir.path() +
                   " && convert -seed 3 -size 40x30 plasma: -depth 8 rgb.ppm"
                   " && pnmtotiff -truecolor rgb.ppm > plain.tif 2>/dev/null"
                   " && tiffcp -c lzw plain.tif plain.tif described.tif"
                   " && tiffset -s 270 'a described picture' described.tif && tiffset -s 274 6 described.tif"
                   " && exiftool -q -overwrite_original -Make=ExampleCam -XResolution=72 -YResolution=300/7"
                   " -ExposureTime=1/100 described.tif"
                   " && convert -seed 5 -size 1200x900 plasma: -depth 8 big.ppm && convert big.ppm ptif:pyramid.tif"
                   " && tiffsplit pyramid.tif level_ && tifftopnm level_aab.tif > level1.ppm 2>/dev/null"
                   " && tifftopnm pyramid.tif > full.ppm 2>/dev/null") == 0;
    }
    std::string file(const std::string& name) const { return dir.file(name); }
};

const Files& files() {
    static const Files shared;
    return shared;
}

}  // namespace

TEST(TiffRoute, PagesWithTheDetailsAndTheContainerTheSaveCommandsRewrite) {
    ASSERT_TRUE(files().made);
    RecordingPlatform platform;
    LoadedImage image;
    std::wstring failure;
    ASSERT_TRUE(loadImage(widePath(files().file("described.tif")), true, image, failure, platform.make())) << toUtf8(failure);
    EXPECT_EQ(platform.opened, 0);
    EXPECT_EQ(image.formatName, L"TIFF");
    ASSERT_EQ(image.frames.size(), 2u);
    EXPECT_FALSE(image.isAnimation);
    EXPECT_EQ(image.orientation, 6u);
    // The lines the platform's metadata reader gives for the same tags.
    for (const wchar_t* line : {L"ImageDescription = a described picture", L"Make = ExampleCam", L"XResolution = 72",
                                L"YResolution = 300/7 (42.86)", L"Orientation = 6", L"exif/ExposureTime = 1/100 (0.01)"}) {
        EXPECT_NE(std::find(image.metadataLines.begin(), image.metadataLines.end(), line), image.metadataLines.end())
            << toUtf8(line);
    }
    EXPECT_TRUE(canRewriteInOwnFormat(image));
    EXPECT_EQ(image.containerFormat, kContainerTiff);
    Rgba reference;
    ASSERT_TRUE(readPamAsRgba(files().file("rgb.ppm"), reference));
    EXPECT_EQ(frameToRgba(image.frames[0]).pixels, reference.pixels);
}

TEST(TiffRoute, DamagedFilesAreRefusedBeforeAnyOtherDecoderAndOthersGoOn) {
    ASSERT_TRUE(files().made);
    // The first directory's link points back at itself.
    std::vector<uint8_t> bytes = readBytes(files().file("plain.tif"));
    const TiffBlock block = *TiffBlock::open(ByteView(bytes));
    const uint64_t link = *block.nextDirectoryLink(block.firstDirectory());
    const uint32_t first = static_cast<uint32_t>(block.firstDirectory());
    for (int i = 0; i < 4; ++i) bytes[link + (block.littleEndian() ? i : 3 - i)] = uint8_t(first >> (8 * i));
    TempDir dir;
    writeBytes(dir.file("loop.tif"), bytes);
    RecordingPlatform platform;
    LoadedImage image;
    std::wstring failure;
    EXPECT_FALSE(loadImage(widePath(dir.file("loop.tif")), true, image, failure, platform.make()));
    EXPECT_EQ(platform.opened, 0) << "the platform's decoder never sees a looping file";
    EXPECT_EQ(failure.rfind(L"Damaged TIFF file: ", 0), 0u) << toUtf8(failure);
    EXPECT_TRUE(image.frames.empty());
    // A file named .tif that libtiff does not take goes on to the platform, then stb_image.
    ASSERT_EQ(run("cp " + files().file("rgb.ppm") + " " + dir.file("netpbm.tif")), 0);
    EXPECT_TRUE(loadImage(widePath(dir.file("netpbm.tif")), true, image, failure, platform.make()));
    EXPECT_EQ(platform.opened, 1);
    EXPECT_EQ(image.formatName, L"image (built-in decoder)");
}

// The size where the first directory lies in the file's first bytes; a directory behind them
// (ImageMagick writes it after the picture data) leaves the size to the load.
TEST(TiffRoute, ProbeOpensATiffInTheBackground) {
    ASSERT_TRUE(files().made);
    ProbeResult probe = probeImage(widePath(files().file("plain.tif")));
    EXPECT_EQ(probe.outcome, ProbeOutcome::Background);
    EXPECT_EQ(probe.width, 40);
    EXPECT_EQ(probe.height, 30);
    probe = probeImage(widePath(files().file("pyramid.tif")));
    EXPECT_EQ(probe.outcome, ProbeOutcome::Background);
    EXPECT_EQ(probe.width, 0);
    // A header claiming more than the budget holds is refused before a window exists where the
    // picture must be full size; otherwise it opens in the background to be decoded smaller.
    std::vector<uint8_t> bytes = readBytes(files().file("plain.tif"));
    const TiffBlock block = *TiffBlock::open(ByteView(bytes));
    const std::optional<uint64_t> width = block.findEntry(block.firstDirectory(), 256, 100);
    ASSERT_TRUE(width);
    ASSERT_EQ(block.u16(*width + 2), 3) << "SHORT width";
    const uint64_t at = *width + 8;
    bytes[at] = bytes[at + 1] = 0xFF;  // 65535 x 30 in either byte order
    const std::optional<uint64_t> height = block.findEntry(block.firstDirectory(), 257, 100);
    ASSERT_TRUE(height);
    bytes[*height + 8] = bytes[*height + 9] = 0xFF;
    TempDir dir;
    writeBytes(dir.file("huge.tif"), bytes);
    {
        LoadContext fullSizeOnly;
        fullSizeOnly.fullSizeOnly = true;
        const LoadContextInUse inUse(fullSizeOnly);
        probe = probeImage(widePath(dir.file("huge.tif")));
        EXPECT_EQ(probe.outcome, ProbeOutcome::Refused);
    }
    probe = probeImage(widePath(dir.file("huge.tif")));
    EXPECT_EQ(probe.outcome, ProbeOutcome::Background);
}

TEST(TiffRoute, TheReducedPageThatCoversTheViewIsShownFirst) {
    ASSERT_TRUE(files().made);
    StagedLoadRequest request;
    request.path = widePath(files().file("pyramid.tif"));
    request.viewWidth = 500;
    request.viewHeight = 400;
    std::vector<LoadPreview> previews;
    LoadedImage image;
    std::wstring failure;
    RecordingPlatform platform;
    ASSERT_TRUE(loadImageStaged(request, [&](LoadPreview&& p) { previews.push_back(std::move(p)); }, image, failure,
                                platform.make()));
    // 500 x 400 shows the picture at 5/12: 600 x 450 is the smallest level that covers it.
    ASSERT_EQ(previews.size(), 1u);
    const Frame& shown = previews[0].image.frames.at(0);
    EXPECT_EQ(shown.width, 600);
    EXPECT_EQ(shown.height, 450);
    EXPECT_EQ(previews[0].fullWidth, 1200);
    EXPECT_EQ(previews[0].fullHeight, 900);
    EXPECT_EQ(previews[0].image.formatName, L"TIFF");
    Rgba level, full;
    ASSERT_TRUE(readPamAsRgba(files().file("level1.ppm"), level));
    ASSERT_TRUE(readPamAsRgba(files().file("full.ppm"), full));
    EXPECT_EQ(frameToRgba(shown).pixels, level.pixels);
    ASSERT_EQ(image.frames.size(), 1u);
    EXPECT_EQ(frameToRgba(image.frames[0]).pixels, full.pixels);
    // A file without reduced pages goes straight to the full picture.
    request.path = widePath(files().file("plain.tif"));
    request.viewWidth = 20;
    request.viewHeight = 15;
    previews.clear();
    ASSERT_TRUE(loadImageStaged(request, [&](LoadPreview&& p) { previews.push_back(std::move(p)); }, image, failure,
                                platform.make()));
    EXPECT_TRUE(previews.empty());
    EXPECT_EQ(image.frames.at(0).width, 40);
}
