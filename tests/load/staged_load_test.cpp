// The staged load for the viewer: a JPEG's previews in order of size and then the picture at full
// size, as a single libjpeg-turbo decode gives it; cancellation before and between the stages; a
// JPEG the library refuses going on to the other routes; and the probe's three outcomes.
#include <gtest/gtest.h>

#include <optional>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/load_cancel.h"
#include "core/load_context.h"
#include "core/memory_budget.h"
#include "core/text.h"
#include "load/dispatcher.h"
#include "load/first_frame.h"
#include "load/jpeg_turbo.h"
#include "load/shrink_on_load.h"
#include "load/jpeg_picture.h"
#include "load/staged_load.h"
#include "save/rewrite.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

// A 2400 x 1800 photograph-like JPEG by cjpeg, and the same with its scan asking for a Huffman
// table the file does not define.
struct Pictures {
    TempDir dir;
    std::string jpeg, damaged;
    bool made = false;
    Pictures() {
        if (!haveTool("cjpeg") || !haveTool("convert")) return;
        jpeg = dir.file("photo.jpg");
        damaged = dir.file("damaged.jpg");
        if (run("convert -size 600x450 -seed 8 plasma:teal-tan -resize 2400x1800! -depth 8 ppm:- | cjpeg -quality 85 "
                "-outfile " + jpeg) != 0)
            return;
        std::vector<uint8_t> bytes = readBytes(jpeg);
        for (size_t i = 0; i + 6 < bytes.size(); ++i) {
            if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) {
                bytes[i + 6] = 0x33;
                break;
            }
        }
        writeBytes(damaged, bytes);
        made = true;
    }
};

const Pictures& pictures() {
    static const Pictures shared;
    return shared;
}

// The JPEG with the size in its first start-of-frame header replaced.
std::vector<uint8_t> withFrameSize(std::vector<uint8_t> bytes, uint16_t width, uint16_t height) {
    for (size_t i = 2; i + 9 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC0 || bytes[i + 1] == 0xC2)) {
            bytes[i + 5] = uint8_t(height >> 8);
            bytes[i + 6] = uint8_t(height);
            bytes[i + 7] = uint8_t(width >> 8);
            bytes[i + 8] = uint8_t(width);
            break;
        }
    }
    return bytes;
}

struct Seen {
    int32_t width, height, fullWidth, fullHeight;
};

StagedLoadRequest requestFor(const std::string& path, bool previews) {
    StagedLoadRequest r;
    r.path = widePath(path);
    r.colorManagement = true;
    r.viewWidth = 800;
    r.viewHeight = 600;
    r.previews = previews;
    return r;
}

}  // namespace

TEST(StagedLoad, JpegPreviewsGrowThenTheFullPictureEqualsOneDecode) {
    if (!pictures().made) GTEST_SKIP() << "needs cjpeg and ImageMagick";
    std::vector<Seen> seen;
    LoadedImage image;
    std::wstring failure;
    ASSERT_TRUE(loadImageStaged(requestFor(pictures().jpeg, true), [&](LoadPreview&& p) {
        ASSERT_EQ(p.image.frames.size(), 1u);
        EXPECT_EQ(p.image.formatName, L"JPEG");
        seen.push_back({p.image.frames[0].width, p.image.frames[0].height, p.fullWidth, p.fullHeight});
    }, image, failure));
    // 1/8 first, then 4/8: the smallest scale that covers 800 x 600 (the picture fitted).
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].width, 300);
    EXPECT_EQ(seen[0].height, 225);
    EXPECT_EQ(seen[1].width, 1200);
    EXPECT_EQ(seen[1].height, 900);
    for (const Seen& s : seen) {
        EXPECT_EQ(s.fullWidth, 2400);
        EXPECT_EQ(s.fullHeight, 1800);
    }
    ASSERT_EQ(image.frames.size(), 1u);
    EXPECT_EQ(image.formatName, L"JPEG");
    EXPECT_FALSE(image.hasTransparency);
    EXPECT_TRUE(canRewriteInOwnFormat(image)) << "saved as JPEG again";
    EXPECT_TRUE(image.containerFormat == kContainerJpeg);
    Frame single;
    const std::vector<uint8_t> bytes = readBytes(pictures().jpeg);
    ASSERT_EQ(decodeJpeg(ByteView(bytes), JpegDecodeOptions{}, single), JpegDecodeResult::Complete);
    EXPECT_EQ(image.frames[0].width, single.width);
    EXPECT_EQ(image.frames[0].height, single.height);
    EXPECT_TRUE(image.frames[0].pixels == single.pixels);

    // Without previews the same picture comes in one pass.
    LoadedImage direct;
    int previews = 0;
    ASSERT_TRUE(loadImageStaged(requestFor(pictures().jpeg, false), [&](LoadPreview&&) { ++previews; }, direct, failure));
    EXPECT_EQ(previews, 0);
    ASSERT_EQ(direct.frames.size(), 1u);
    EXPECT_TRUE(direct.frames[0].pixels == single.pixels);
}

TEST(StagedLoad, CancelledBeforeOrBetweenStagesLeavesNothing) {
    if (!pictures().made) GTEST_SKIP() << "needs cjpeg and ImageMagick";
    for (const bool fromTheStart : {true, false}) {
        SCOPED_TRACE(fromTheStart ? "before the first stage" : "after the first preview");
        std::atomic<bool> cancel{fromTheStart};
        LoadContext context;
        context.cancel = &cancel;
        int previews = 0;
        LoadedImage image;
        std::wstring failure = L"unchanged";
        EXPECT_FALSE(loadImageStaged(requestFor(pictures().jpeg, true), context, [&](LoadPreview&&) {
            ++previews;
            cancel.store(true);
        }, image, failure));
        EXPECT_EQ(previews, fromTheStart ? 0 : 1);
        EXPECT_TRUE(image.frames.empty());
        EXPECT_TRUE(failure.empty());
    }
    // The context is no longer in use: loads on this thread run to the end again.
    EXPECT_FALSE(loadCancelRequested());
}

TEST(StagedLoad, AJpegTheLibraryRefusesGoesOnToTheOtherRoutes) {
    if (!pictures().made) GTEST_SKIP() << "needs cjpeg and ImageMagick";
    LoadedImage image;
    std::wstring failure;
    int previews = 0;
    EXPECT_FALSE(loadImageStaged(requestFor(pictures().damaged, true), [&](LoadPreview&&) { ++previews; }, image, failure));
    EXPECT_EQ(previews, 0);
    // The routes after libjpeg-turbo (here stb_image) refuse it too, with the loader's text.
    EXPECT_EQ(failure, std::wstring(kUnsupportedImageText));
}

TEST(StagedLoad, ProbeOutcomes) {
    if (!pictures().made) GTEST_SKIP() << "needs cjpeg and ImageMagick";
    TempDir dir;
    writeBytes(dir.file("text.png"), std::vector<uint8_t>{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'});
    writeBytes(dir.file("photo.pcx"), readBytes(pictures().jpeg));
    struct Case {
        std::string path;
        ProbeOutcome outcome;
        int32_t width, height;
        bool jpeg;
    } cases[] = {
        {pictures().jpeg, ProbeOutcome::Background, 2400, 1800, true},
        {pictures().damaged, ProbeOutcome::Background, 2400, 1800, true},  // the header alone is sound
        {dir.file("text.png"), ProbeOutcome::LoadNow, 0, 0, false},         // no header any reader takes
        {dir.file("photo.pcx"), ProbeOutcome::LoadNow, 0, 0, false},        // a built-in route: no probe
        {dir.file("missing.jpg"), ProbeOutcome::LoadNow, 0, 0, false},      // the load says why
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const ProbeResult r = probeImage(widePath(c.path));
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.height, c.height);
        EXPECT_EQ(r.jpeg, c.jpeg);
    }
    // Fixed headers read without a platform decoder (none natively): only their first bytes.
    const auto be32 = [](uint32_t v) { return std::vector<uint8_t>{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; };
    const auto le32 = [](uint32_t v) { return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; };
    const auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const std::vector<uint8_t> pngStart = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    const std::vector<uint8_t> bmpStart = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0};
    struct HeaderCase {
        const char* name;
        std::vector<uint8_t> bytes;
        ProbeOutcome outcome;
        int32_t width, height;
    } headers[] = {
        {"a.png", join({pngStart, be32(7000), be32(5000)}), ProbeOutcome::Background, 7000, 5000},
        {"short.png", join({pngStart, be32(7000)}), ProbeOutcome::LoadNow, 0, 0},
        {"zero.png", join({pngStart, be32(0), be32(5)}), ProbeOutcome::LoadNow, 0, 0},
        // A size no memory holds is refused before any decoder allocates.
        {"huge.png", join({pngStart, be32(0x7FFFFFFF), be32(0x7FFFFFFF)}), ProbeOutcome::Refused, 0x7FFFFFFF, 0x7FFFFFFF},
        {"huge.bmp", join({bmpStart, le32(40), le32(0x7FFFFFFF), le32(0x80000001u)}), ProbeOutcome::Refused, 0x7FFFFFFF,
         0x7FFFFFFF},
        {"a.gif", {'G', 'I', 'F', '8', '9', 'a', 0x2C, 0x01, 0xC8, 0x00, 0, 0, 0}, ProbeOutcome::Background, 300, 200},
        {"b.gif", {'G', 'I', 'F', '8', '8', 'a', 0x2C, 0x01, 0xC8, 0x00, 0, 0, 0}, ProbeOutcome::LoadNow, 0, 0},
        {"down.bmp", join({bmpStart, le32(40), le32(640), le32(480)}), ProbeOutcome::Background, 640, 480},
        {"up.bmp", join({bmpStart, le32(40), le32(640), le32(uint32_t(-480))}), ProbeOutcome::Background, 640, 480},
        {"core.bmp", join({bmpStart, le32(12), le32(640), le32(480)}), ProbeOutcome::LoadNow, 0, 0},
        {"minimum.bmp", join({bmpStart, le32(40), le32(640), le32(0x80000000u)}), ProbeOutcome::LoadNow, 0, 0},
    };
    for (const HeaderCase& c : headers) {
        SCOPED_TRACE(c.name);
        writeBytes(dir.file(c.name), c.bytes);
        const ProbeResult r = probeImage(widePath(dir.file(c.name)));
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.height, c.height);
        EXPECT_FALSE(r.jpeg);
        EXPECT_EQ(r.failureText, c.outcome == ProbeOutcome::Refused ? kNotEnoughMemoryText : L"");
    }

    // A JPEG whose frame header claims 64507 x 64507 (a file of a few hundred bytes): refused from
    // its header alone, although libjpeg-turbo's route refuses a size above the frame limit and the
    // platform decoder would be asked next (one that works through the whole picture when opened
    // never returns). Where pictures may be shown reduced it is refused all the same: it cannot
    // hold one bit for the DC of each 8 x 8 block, and its reduced frame would be a gigabyte of
    // nothing.
    const std::string huge = dir.file("huge.jpg");
    writeBytes(huge, withFrameSize(readBytes(pictures().jpeg), 64507, 64507));
    for (const bool fullSizeOnly : {true, false}) {
        SCOPED_TRACE(fullSizeOnly ? "full size only" : "reduced allowed");
        LoadContext context;
        context.fullSizeOnly = fullSizeOnly;
        const LoadContextInUse inUse(context);
        const ProbeResult hugeJpeg = probeImage(widePath(huge));
        EXPECT_EQ(hugeJpeg.outcome, ProbeOutcome::Refused);
        EXPECT_EQ(hugeJpeg.width, 64507);
        EXPECT_EQ(hugeJpeg.failureText, kNotEnoughMemoryText);
        // The load itself refuses it the same way before the platform decoder is opened.
        LoadedImage image;
        std::wstring failure;
        EXPECT_FALSE(loadImage(widePath(huge), true, image, failure));
        EXPECT_EQ(failure, kNotEnoughMemoryText);
    }
    {
        JpegHeader header;
        const std::vector<uint8_t> bytes = readBytes(huge);
        ASSERT_TRUE(readJpegHeader(ByteView(bytes), header));
        EXPECT_FALSE(jpegCanHoldItsPicture(bytes.size(), header));
        EXPECT_TRUE(jpegCanHoldItsPicture(uint64_t{64507 / 8 + 1} * (64507 / 8 + 1) / 8 + 1, header));
    }

    // A first frame larger than the picture's budget (16 MiB; the frame takes 2400 x 1800 x 4
    // bytes) is refused before any window exists where it must be full size, and opens in the
    // background to be decoded smaller otherwise.
    setMemoryBudgetBytes(kMinBudgetBytes);
    ProbeResult r;
    {
        LoadContext fullSizeOnly;
        fullSizeOnly.fullSizeOnly = true;
        const LoadContextInUse inUse(fullSizeOnly);
        r = probeImage(widePath(pictures().jpeg));
    }
    const ProbeResult reducible = probeImage(widePath(pictures().jpeg));
    setMemoryBudgetBytes(0);
    EXPECT_EQ(r.outcome, ProbeOutcome::Refused);
    EXPECT_EQ(r.failureText, kNotEnoughMemoryText);
    EXPECT_EQ(reducible.outcome, ProbeOutcome::Background);
}

TEST(StagedLoad, AJpegCutShortShowsWhatItHoldsAndSaysItIsIncomplete) {
    if (!pictures().made) GTEST_SKIP() << "needs cjpeg and ImageMagick";
    TempDir dir;
    const std::vector<uint8_t> whole = readBytes(pictures().jpeg);
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * 6 / 10));
    const std::string path = dir.file("download.jpg");
    writeBytes(path, cut);
    Frame library;  // what libjpeg-turbo makes of the bytes there are (checked against djpeg elsewhere)
    ASSERT_EQ(decodeJpeg(ByteView(cut), JpegDecodeOptions{}, library), JpegDecodeResult::Partial);

    // The viewer's staged load, the one-pass load and the loader every other caller uses.
    for (const int route : {0, 1, 2}) {
        SCOPED_TRACE(route);
        LoadedImage image;
        std::wstring failure;
        bool loaded = false;
        if (route < 2) {
            loaded = loadImageStaged(requestFor(path, route == 0), [](LoadPreview&&) {}, image, failure);
        } else {
            loaded = loadImage(widePath(path), true, image, failure);
        }
        ASSERT_TRUE(loaded) << std::string(failure.begin(), failure.end());
        EXPECT_TRUE(image.incomplete);
        EXPECT_EQ(image.formatName, L"JPEG");
        ASSERT_EQ(image.frames.size(), 1u);
        EXPECT_EQ(image.frames[0].width, 2400);
        EXPECT_TRUE(image.frames[0].pixels == library.pixels);
    }
    // The whole file is not marked.
    LoadedImage image;
    std::wstring failure;
    ASSERT_TRUE(loadImage(widePath(pictures().jpeg), true, image, failure));
    EXPECT_FALSE(image.incomplete);
}

TEST(StagedLoad, JpegTwoThousandShowsTheResolutionLevelThatCoversTheViewFirst) {
    if (!pictures().made || !haveTool("opj_compress") || !haveTool("opj_decompress")) GTEST_SKIP() << "needs openjpeg's tools";
    TempDir dir;
    const std::string source = dir.file("photo.ppm"), jp2 = dir.file("photo.jp2");
    ASSERT_EQ(run("djpeg -pnm -outfile " + source + " " + pictures().jpeg), 0);
    ASSERT_EQ(run("opj_compress -i " + source + " -o " + jp2 + " -r 20 >/dev/null"), 0);  // six resolution levels
    std::vector<LoadPreview> previews;
    LoadedImage image;
    std::wstring failure;
    ASSERT_TRUE(loadImageStaged(requestFor(jp2, true), [&](LoadPreview&& p) { previews.push_back(std::move(p)); }, image,
                                failure));
    // 800 x 600 shows the picture at a third: half size (1200 x 900) is the smallest level that covers it.
    ASSERT_EQ(previews.size(), 1u);
    const Frame& shown = previews[0].image.frames.at(0);
    EXPECT_EQ(shown.width, 1200);
    EXPECT_EQ(shown.height, 900);
    EXPECT_EQ(previews[0].fullWidth, 2400);
    EXPECT_EQ(previews[0].fullHeight, 1800);
    // Both as openjpeg's own decoder gives them at that reduction and at full size.
    for (const int reduce : {1, 0}) {
        SCOPED_TRACE(reduce);
        const std::string reference = dir.file("reduced" + std::to_string(reduce) + ".ppm");
        ASSERT_EQ(run("opj_decompress -i " + jp2 + " -o " + reference + " -r " + std::to_string(reduce) + " >/dev/null"), 0);
        Rgba want;
        ASSERT_TRUE(readWithImageMagick(reference, want));
        EXPECT_EQ(frameToRgba(reduce ? shown : image.frames.at(0)).pixels, want.pixels);
    }
    // A view the full picture alone covers gets no preview.
    StagedLoadRequest large = requestFor(jp2, true);
    large.viewWidth = 2400;
    large.viewHeight = 1800;
    int count = 0;
    ASSERT_TRUE(loadImageStaged(large, [&](LoadPreview&&) { ++count; }, image, failure));
    EXPECT_EQ(count, 0);
}

// The built-in routes whose files carry a mark of their own open in the background once the
// mark is there (files made by netpbm and ImageMagick); the same names holding other
// bytes are loaded at once, so that the host hears of a file no route takes.
TEST(StagedLoad, ProbeOfTheBuiltInRoutesLooksForTheirMark) {
    TempDir dir;
    ASSERT_EQ(run("pbmmake -g 16 12 > '" + dir.file("g.pbm") + "' && pamtopnm '" + dir.file("g.pbm") + "' | pnmtoplainpnm > '" +
                  dir.file("plain.pbm") + "'"), 0);
    ASSERT_EQ(run("pbmtopgm 1 1 '" + dir.file("g.pbm") + "' | pgmtoppm red > '" + dir.file("c.ppm") + "'"), 0);
    const struct {
        const char* name;
        std::string make;  // a shell command writing the file from c.ppm or g.pbm
    } made[] = {
        {"a.ppm", "cp c.ppm a.ppm"},
        {"b.pbm", "cp plain.pbm b.pbm"},
        {"a.pcx", "ppmtopcx c.ppm > a.pcx"},
        {"a.sgi", "pnmtosgi c.ppm > a.sgi"},
        {"a.ras", "pnmtorast c.ppm > a.ras"},
        {"a.xpm", "ppmtoxpm c.ppm > a.xpm"},
        {"a.xbm", "pbmtoxbm g.pbm > a.xbm"},
        {"a.iff", "ppmtoilbm c.ppm > a.iff"},
        {"a.hdr", "convert c.ppm a.hdr"},
        {"a.svg", "printf '<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>' > a.svg"},
    };
    for (const auto& m : made) {
        SCOPED_TRACE(m.name);
        if (run("cd '" + dir.path() + "' && " + m.make + " 2>/dev/null") != 0) {
            ADD_FAILURE() << "could not make " << m.name;
            continue;
        }
        EXPECT_EQ(probeImage(widePath(dir.file(m.name))).outcome, ProbeOutcome::Background);
        // The same name over bytes of another format.
        const std::string other = dir.file(std::string("other_") + m.name);
        writeBytes(other, std::vector<uint8_t>(200, 0x11));
        EXPECT_EQ(probeImage(widePath(other)).outcome, ProbeOutcome::LoadNow);
    }
}

TEST(StagedLoad, ProbeOfTheBuiltInLibrariesFilesReadsTheirHeaders) {
    if (!pictures().made || !haveTool("cwebp") || !haveTool("cjxl") || !haveTool("opj_compress") || !haveTool("avifenc"))
        GTEST_SKIP() << "needs the libraries' encoders";
    TempDir dir;
    const std::string source = dir.file("photo.ppm"), png = dir.file("photo.png");
    ASSERT_EQ(run("djpeg -pnm -outfile " + source + " " + pictures().jpeg), 0);
    ASSERT_EQ(run("convert " + source + " " + png), 0);
    ASSERT_EQ(run("cwebp -quiet -q 50 " + source + " -o " + dir.file("photo.webp")), 0);
    ASSERT_EQ(run("cjxl --quiet " + png + " " + dir.file("photo.jxl") + " -d 2 >/dev/null 2>&1"), 0);
    ASSERT_EQ(run("opj_compress -i " + source + " -o " + dir.file("photo.jp2") + " -r 40 >/dev/null"), 0);
    ASSERT_EQ(run("avifenc -s 10 " + png + " " + dir.file("photo.avif") + " >/dev/null"), 0);
    // A grid of 2 x 2 tiles: its size is the grid's, not a tile's.
    ASSERT_EQ(run("avifenc -s 10 --grid 2x2 " + png + " " + dir.file("grid.avif") + " >/dev/null"), 0);
    // HEIC as libheif writes it.
    ASSERT_EQ(run("heif-enc -q 30 " + png + " -o " + dir.file("photo.heic") + " >/dev/null 2>&1"), 0);
    writeBytes(dir.file("text.webp"), readBytes(pictures().jpeg));  // a JPEG under another name
    struct Case {
        const char* name;
        ProbeOutcome outcome;
        int32_t width;
    } cases[] = {
        {"photo.webp", ProbeOutcome::Background, 2400},
        {"photo.jxl", ProbeOutcome::Background, 2400},
        {"photo.jp2", ProbeOutcome::Background, 2400},
        {"photo.avif", ProbeOutcome::Background, 2400},  // the primary item's spatial extents
        {"grid.avif", ProbeOutcome::Background, 2400},
        {"photo.heic", ProbeOutcome::Background, 2400},
        {"text.webp", ProbeOutcome::LoadNow, 0},      // loaded at once: the load says what it is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProbeResult r = probeImage(widePath(dir.file(c.name)));
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.width, c.width);
    }
    // A picture larger than the budget is refused from its header.
    setMemoryBudgetBytes(kMinBudgetBytes);
    for (const char* name : {"photo.jxl", "photo.avif", "grid.avif", "photo.heic"}) {
        SCOPED_TRACE(name);
        const ProbeResult r = probeImage(widePath(dir.file(name)));
        EXPECT_EQ(r.outcome, ProbeOutcome::Refused);
        EXPECT_EQ(r.failureText, kNotEnoughMemoryText);
    }
    setMemoryBudgetBytes(0);
    // The meta box cut short: no size is claimed, and the load decides.
    std::vector<uint8_t> cut = readBytes(dir.file("photo.avif"));
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(heifPrimarySize(ByteView(cut), w, h));
    EXPECT_EQ(w, 2400u);
    EXPECT_EQ(h, 1800u);
    cut.resize(200);
    EXPECT_FALSE(heifPrimarySize(ByteView(cut), w, h));
}

// A platform decoder that can make frame 0 smaller hands the stand-in to the viewer before the
// full decode, with the frame's size; it is asked for the request's view. A stand-in that is not
// smaller than the frame, and a load without previews, show nothing early.
TEST(StagedLoad, APlatformStandInIsShownBeforeTheFullDecode) {
    TempDir dir;
    const std::string path = dir.file("big.tif");
    writeBytes(path, {'I', 'I', 42, 0});
    struct Case {
        const char* name;
        int32_t standInWidth;  // 0: the decoder offers none
        bool previews;
        bool shown;
    };
    const Case cases[] = {{"a smaller stand-in", 400, true, true},
                          {"none offered", 0, true, false},
                          {"as large as the frame", 1600, true, false},
                          {"previews not asked for", 400, false, false}};
    for (const Case& c : cases) {
        std::vector<std::string> order;
        int32_t askedWidth = -1, askedHeight = -1;
        ImagingPlatform platform;
        platform.openDecoder = [](const std::wstring&) {
            return PlatformDecoder(new int(1), [](void* v) { delete static_cast<int*>(v); });
        };
        platform.decode = [&](const PlatformDecoder&, bool, LoadedImage& image) {
            if (const StandInRequest* standIn = standInRequest()) {
                askedWidth = standIn->viewWidth;
                askedHeight = standIn->viewHeight;
                Frame small;
                if (c.standInWidth > 0 && allocateFrame(small, c.standInWidth, c.standInWidth / 2)) {
                    order.push_back("stand-in offered");
                    standIn->sink(std::move(small), 1600, 800);
                }
            }
            order.push_back("full decode");
            Frame full;
            allocateFrame(full, 1600, 800);
            image.frames.push_back(std::move(full));
            return true;
        };
        std::vector<Seen> seen;
        LoadedImage image;
        std::wstring failure;
        ASSERT_TRUE(loadImageStaged(
            requestFor(path, c.previews),
            [&](LoadPreview&& p) {
                order.push_back("preview shown");
                ASSERT_EQ(p.image.frames.size(), 1u);
                seen.push_back({p.image.frames[0].width, p.image.frames[0].height, p.fullWidth, p.fullHeight});
            },
            image, failure, platform))
            << c.name;
        ASSERT_EQ(image.frames.size(), 1u) << c.name;
        EXPECT_EQ(image.frames[0].width, 1600) << c.name;
        if (c.shown) {
            ASSERT_EQ(seen.size(), 1u) << c.name;
            EXPECT_EQ(seen[0].width, 400);
            EXPECT_EQ(seen[0].fullWidth, 1600);
            EXPECT_EQ(seen[0].fullHeight, 800);
            EXPECT_EQ(order, (std::vector<std::string>{"stand-in offered", "preview shown", "full decode"}));
            EXPECT_EQ(askedWidth, 800);
            EXPECT_EQ(askedHeight, 600);
        } else {
            EXPECT_TRUE(seen.empty()) << c.name;
        }
        if (!c.previews) {
            EXPECT_EQ(askedWidth, -1) << "no stand-in is asked for when no preview is wanted";
        }
    }
}

TEST(StagedLoad, CoveringSizesAndWhichStoredPreviewsAreWorthShowing) {
    struct Cover {
        int32_t w, h, viewW, viewH, wantW, wantH;
    };
    const Cover covers[] = {
        {6000, 4000, 1920, 1080, 1620, 1080},  // height decides
        {4000, 6000, 1920, 1080, 720, 1080},   // portrait
        {1000, 500, 1920, 1080, 1000, 500},    // never enlarged
        {3001, 1000, 1000, 1000, 1000, 334},   // rounded up
        {10, 10, 0, 600, 0, 0},                // no view
    };
    for (const Cover& c : covers) {
        int32_t w = -1, h = -1;
        sizeCoveringView(c.w, c.h, c.viewW, c.viewH, w, h);
        EXPECT_EQ(w, c.wantW) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.wantH) << c.w << "x" << c.h;
    }
    struct Worth {
        int32_t w, h, fullW, fullH;
        bool want;
    };
    const Worth worth[] = {
        {750, 500, 6000, 4000, true},    // exactly 1/8
        {749, 500, 6000, 4000, false},   // narrower than 1/8
        {160, 120, 6000, 4000, false},   // a small thumbnail
        {1024, 768, 6000, 4000, false},  // 4:3 for a 3:2 picture: padded with bars
        {1020, 680, 6000, 4000, true},
        {1000, 672, 6000, 4000, true},   // within 2 % of the proportions
        {0, 0, 6000, 4000, false},
    };
    for (const Worth& c : worth) {
        EXPECT_EQ(previewWorthShowing(c.w, c.h, c.fullW, c.fullH), c.want) << c.w << "x" << c.h;
    }
}

TEST(StagedLoad, ACameraRawOpensInTheBackgroundOnlyWithASoundContainerHeader) {
    if (!haveTool("convert")) GTEST_SKIP() << "needs ImageMagick";
    TempDir dir;
    // TIFF files written by ImageMagick in both byte orders stand for the RAW containers built
    // on TIFF (NEF, CR2, ARW, DNG, PEF ...).
    ASSERT_EQ(run("convert -size 8x8 xc:gray -define tiff:endian=lsb tiff:" + dir.file("little.nef")), 0);
    ASSERT_EQ(run("convert -size 8x8 xc:gray -define tiff:endian=msb tiff:" + dir.file("big.cr2")), 0);
    ASSERT_EQ(readBytes(dir.file("little.nef")).at(0), 'I');
    ASSERT_EQ(readBytes(dir.file("big.cr2")).at(0), 'M');
    // The variants of the header with a directory of one entry at offset 8.
    const auto header = [](std::vector<uint8_t> start, bool little, uint32_t directory, uint16_t entries) {
        const auto put32 = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i) start.push_back(uint8_t(little ? v >> (8 * i) : v >> (24 - 8 * i)));
        };
        put32(directory);
        start.resize(std::max<size_t>(start.size(), directory), 0);
        start.push_back(uint8_t(little ? entries : entries >> 8));
        start.push_back(uint8_t(little ? entries >> 8 : entries));
        start.resize(start.size() + 12u * entries + 4, 0);
        return start;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;  // empty: the file made above
        ProbeOutcome outcome;
    } cases[] = {
        {"little.nef", {}, ProbeOutcome::Background},
        {"big.cr2", {}, ProbeOutcome::Background},
        {"olympus.orf", header({'I', 'I', 'R', 'O'}, true, 8, 1), ProbeOutcome::Background},
        {"olympus_s.orf", header({'I', 'I', 'R', 'S'}, true, 8, 1), ProbeOutcome::Background},
        {"olympus_mm.orf", header({'M', 'M', 'O', 'R'}, false, 8, 1), ProbeOutcome::Background},
        {"panasonic.rw2", header({'I', 'I', 'U', 0}, true, 8, 1), ProbeOutcome::Background},
        {"stand_in.nef", {'c', 'a', 'm', 'e', 'r', 'a', ' ', 'r', 'a', 'w'}, ProbeOutcome::LoadNow},
        {"other_mark.nef", header({'I', 'I', 43, 0}, true, 8, 1), ProbeOutcome::LoadNow},
        {"mixed_order.nef", header({'I', 'M', 42, 0}, true, 8, 1), ProbeOutcome::LoadNow},
        {"inside_header.nef", header({'I', 'I', 42, 0}, true, 4, 1), ProbeOutcome::LoadNow},
        {"no_entries.dng", header({'M', 'M', 0, 42}, false, 8, 0), ProbeOutcome::LoadNow},
        // The directory lies beyond the end of a short file.
        {"cut.arw", {'I', 'I', 42, 0, 0, 1, 0, 0, 1, 0}, ProbeOutcome::LoadNow},
        // The other containers LibRaw develops, by their marks.
        {"fuji.raf", {'F', 'U', 'J', 'I', 'F', 'I', 'L', 'M', 'C', 'C', 'D', '-', 'R', 'A', 'W'}, ProbeOutcome::Background},
        {"canon.cr3", {0, 0, 0, 24, 'f', 't', 'y', 'p', 'c', 'r', 'x', ' ', 0, 0, 0, 1}, ProbeOutcome::Background},
        {"heif_brand.cr3", {0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c', 0, 0, 0, 1}, ProbeOutcome::LoadNow},
        {"canon.crw", {'I', 'I', 26, 0, 0, 0, 'H', 'E', 'A', 'P', 'C', 'C', 'D', 'R'}, ProbeOutcome::Background},
        {"minolta.mrw", {0, 'M', 'R', 'M', 0, 0, 0, 8}, ProbeOutcome::Background},
        {"sigma.x3f", {'F', 'O', 'V', 'b', 0, 0, 2, 0}, ProbeOutcome::Background},
        {"missing.nef", {}, ProbeOutcome::LoadNow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.bytes.empty()) writeBytes(dir.file(c.name), c.bytes);
        const ProbeResult r = probeImage(widePath(dir.file(c.name)));
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_TRUE(r.failureText.empty());
        EXPECT_EQ(rawContainerHeader(ByteView(readBytes(dir.file(c.name)))), c.outcome == ProbeOutcome::Background);
    }
    // A directory beyond the first bytes read is taken on trust only when more of the file follows.
    std::vector<uint8_t> far = header({'I', 'I', 42, 0}, true, kPictureHeaderBytes + 16, 1);
    EXPECT_TRUE(rawContainerHeader(ByteView(far.data(), kPictureHeaderBytes)));
    EXPECT_FALSE(rawContainerHeader(ByteView(far.data(), kPictureHeaderBytes - 1)));
}
