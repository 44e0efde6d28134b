// Camera RAW developed through LibRaw, against LibRaw's own dcraw_emu (libraw-bin) with the same
// options (-w camera white balance, -h half size; its PPM read with netpbm), on DNGs the test
// writes: every orientation, both byte orders, the sensor data in IFD0 or in a SubIFD. Also the
// half-size picture handed out first, files cut short, the memory budget and cancellation.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/load_cancel.h"
#include "core/load_context.h"
#include "core/memory_budget.h"
#include "core/text.h"
#include "core/view_transform.h"
#include "decoders/raw_libraw.h"
#include "dng_writer.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

// LibRaw's development is deterministic; the same library develops both sides.
constexpr int kDevelopTolerance = 0;

// The developed frame turned upright by its orientation, as dcraw_emu writes it.
Frame uprightFrame(const LoadedImage& image) {
    Frame out;
    EXPECT_TRUE(applyViewTransform(image.frames.front(), transformFromExif(static_cast<int32_t>(image.orientation)), out));
    return out;
}

int largestDifference(const Frame& frame, const Rgba& reference) {
    if (reference.width != frame.width || reference.height != frame.height) return 256;
    int worst = 0;
    for (size_t i = 0; i < frame.pixels.size(); i += 4) {
        const uint8_t got[4] = {frame.pixels[i + 2], frame.pixels[i + 1], frame.pixels[i], frame.pixels[i + 3]};
        for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(int(got[c]) - int(reference.pixels[i + c])));
    }
    return worst;
}

// dcraw_emu's development of the file with `options`, read back through netpbm.
bool referenceDevelopment(const TempDir& dir, const std::string& name, const std::string& options, Rgba& out) {
    const std::string path = dir.file(name);
    if (run("cd " + dir.path() + " && dcraw_emu " + options + " " + name + " >/dev/null 2>&1") != 0) return false;
    return readPamAsRgba(path + ".ppm", out);
}

bool developFile(const std::vector<uint8_t>& bytes, bool halfSize, LoadedImage& image, std::wstring& failure) {
    LoadBudget budget;
    RawDevelopOptions options;
    options.halfSize = halfSize;
    return developRaw(ByteView(bytes), options, image, failure);
}

}  // namespace

TEST(RawDevelop, MatchesDcrawEmuInEveryOrientationLayoutAndSize) {
    if (!haveTool("dcraw_emu") || !rawDevelopAvailable()) GTEST_SKIP() << "needs dcraw_emu and LibRaw";
    TempDir dir;
    struct Case {
        int width, height;
        uint16_t orientation;
        bool bigEndian, subIfd, halfSize;
    } cases[] = {
        {96, 64, 1, false, false, false}, {96, 64, 1, false, false, true}, {96, 64, 2, true, false, false},
        {96, 64, 3, false, true, false},  {96, 64, 4, false, false, true}, {96, 64, 5, true, true, false},
        {96, 64, 6, false, false, false}, {96, 64, 6, false, false, true}, {96, 64, 7, false, true, true},
        {96, 64, 8, true, false, false},  {95, 63, 1, false, false, true}, {95, 63, 8, false, true, false},
        {250, 170, 0, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " orientation " << c.orientation
                                        << (c.bigEndian ? " MM" : " II") << (c.subIfd ? " SubIFD" : " IFD0")
                                        << (c.halfSize ? " half" : " full"));
        DngPicture spec;
        spec.width = c.width;
        spec.height = c.height;
        spec.orientation = c.orientation;
        spec.bigEndian = c.bigEndian;
        spec.rawInSubIfd = c.subIfd;
        const std::vector<uint8_t> bytes = writeDng(spec);
        writeBytes(dir.file("shot.dng"), bytes);
        Rgba reference;
        ASSERT_TRUE(referenceDevelopment(dir, "shot.dng", c.halfSize ? "-w -h" : "-w", reference));

        LoadedImage image;
        std::wstring failure;
        ASSERT_TRUE(developFile(bytes, c.halfSize, image, failure)) << toUtf8(failure);
        ASSERT_EQ(image.frames.size(), 1u);
        EXPECT_EQ(image.orientation, c.orientation == 0 ? 1u : c.orientation);
        EXPECT_EQ(image.formatName, kRawDevelopedFormatName);
        const Frame& stored = image.frames.front();
        EXPECT_EQ(stored.width, c.halfSize ? c.width / 2 : c.width) << "frames stay in stored orientation";
        EXPECT_EQ(stored.height, c.halfSize ? c.height / 2 : c.height);
        EXPECT_LE(largestDifference(uprightFrame(image), reference), kDevelopTolerance);
        EXPECT_NE(std::find(image.metadataLines.begin(), image.metadataLines.end(), L"Camera = Lumora Test"),
                  image.metadataLines.end());
    }
}

// The camera's white balance is applied: the white patch of the scene comes out neutral, though
// the sensor recorded it at half the red and 0.8 of the blue of green.
TEST(RawDevelop, CameraWhiteBalanceMakesTheWhitePatchNeutral) {
    if (!rawDevelopAvailable()) GTEST_SKIP() << "needs LibRaw";
    DngPicture spec;
    spec.width = 120;
    spec.height = 90;
    LoadedImage image;
    std::wstring failure;
    ASSERT_TRUE(developFile(writeDng(spec), false, image, failure));
    const Frame& f = image.frames.front();
    const uint8_t* p = f.pixels.data() + (static_cast<size_t>(5) * f.width + 5) * 4;  // inside the white patch
    EXPECT_GT(p[0], 200);
    EXPECT_LE(std::abs(p[0] - p[1]), 3);
    EXPECT_LE(std::abs(p[2] - p[1]), 3);
    const uint8_t* orange = f.pixels.data() + (static_cast<size_t>(f.height - 5) * f.width + 5) * 4;
    EXPECT_GT(orange[2], orange[1] + 60) << "red over green";
    EXPECT_GT(orange[1], orange[0]) << "green over blue";
}

// The half-size picture handed out first comes from the same unpacked data and equals a
// half-size development of its own; the full picture after it equals a full one of its own.
TEST(RawDevelop, HalfSizeFirstThenTheFullPictureFromOneUnpack) {
    if (!rawDevelopAvailable()) GTEST_SKIP() << "needs LibRaw";
    DngPicture spec;
    spec.width = 160;
    spec.height = 100;
    spec.orientation = 6;
    const std::vector<uint8_t> bytes = writeDng(spec);
    LoadedImage half, full;
    std::wstring failure;
    ASSERT_TRUE(developFile(bytes, true, half, failure));
    ASSERT_TRUE(developFile(bytes, false, full, failure));

    LoadBudget budget;
    std::vector<std::string> steps;
    Frame first;
    RawDevelopOptions options;
    options.opened = [&](const RawPictureInfo& info) {
        steps.push_back("opened");
        EXPECT_EQ(info.width, 160);
        EXPECT_EQ(info.height, 100);
        EXPECT_EQ(info.halfWidth, 80);
        EXPECT_EQ(info.halfHeight, 50);
        EXPECT_EQ(info.orientation, 6u);
        return true;
    };
    options.halfSizeFirst = [&](Frame&& frame, const RawPictureInfo&) {
        steps.push_back("half");
        first = std::move(frame);
    };
    LoadedImage staged;
    ASSERT_TRUE(developRaw(ByteView(bytes), options, staged, failure));
    EXPECT_EQ(steps, (std::vector<std::string>{"opened", "half"}));
    EXPECT_EQ(first.pixels, half.frames.front().pixels);
    EXPECT_EQ(staged.frames.front().pixels, full.frames.front().pixels);

    // Asked not to (the view needs more than half), nothing is handed out first.
    steps.clear();
    options.opened = [&](const RawPictureInfo&) { return false; };
    LoadedImage direct;
    ASSERT_TRUE(developRaw(ByteView(bytes), options, direct, failure));
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(direct.frames.front().pixels, full.frames.front().pixels);
}

// Every way of cutting a file short is refused or develops into a whole frame; a cut inside the
// header or the directories is refused with LibRaw's text and nothing kept.
TEST(RawDevelop, FilesCutShortAreRefusedCleanly) {
    if (!rawDevelopAvailable()) GTEST_SKIP() << "needs LibRaw";
    for (bool subIfd : {false, true}) {
        DngPicture spec;
        spec.width = 40;
        spec.height = 30;
        spec.rawInSubIfd = subIfd;
        const std::vector<uint8_t> whole = writeDng(spec);
        const size_t sensorEnd = 8 + static_cast<size_t>(spec.width) * spec.height * 2;  // the data comes first
        for (size_t length : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{100}, sensorEnd / 2, sensorEnd,
                              sensorEnd + 20, whole.size() - 40, whole.size() - 1}) {
            SCOPED_TRACE(testing::Message() << (subIfd ? "SubIFD, " : "IFD0, ") << length << " of " << whole.size());
            const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
            LoadedImage image;
            std::wstring failure;
            const bool ok = developFile(cut, false, image, failure);
            if (ok) {
                ASSERT_EQ(image.frames.size(), 1u);
                const Frame& f = image.frames.front();
                EXPECT_EQ(f.pixels.size(), static_cast<size_t>(f.width) * f.height * 4);
            } else {
                EXPECT_TRUE(image.frames.empty());
                EXPECT_FALSE(failure.empty());
            }
            // The directories sit behind the sensor data: without them there is nothing to read.
            if (length <= sensorEnd) {
                EXPECT_FALSE(ok);
            }
        }
    }
}

// The development's peak (sensor data, working picture, output) is checked against the load's
// budget before anything is unpacked: refused with the memory text, nothing kept, the budget
// untouched; LibRaw's own ceiling follows the budget.
TEST(RawDevelop, MemoryBudgetIsCheckedBeforeUnpacking) {
    if (!rawDevelopAvailable()) GTEST_SKIP() << "needs LibRaw";
    DngPicture spec;
    spec.width = 1600;
    spec.height = 1200;  // 3.8 MB of sensor data, 15 MB working, 7.7 MB out
    const std::vector<uint8_t> bytes = writeDng(spec);
    {
        LoadBudget budget(kMinBudgetBytes);  // 16 MiB
        LoadedImage image;
        std::wstring failure;
        bool opened = false;
        RawDevelopOptions options;
        options.opened = [&](const RawPictureInfo&) { return opened = true; };
        EXPECT_FALSE(developRaw(ByteView(bytes), options, image, failure));
        EXPECT_TRUE(opened) << "the sizes come from the header";
        EXPECT_EQ(failure, kNotEnoughMemoryText);
        EXPECT_TRUE(image.frames.empty());
        EXPECT_EQ(budget.committed(), 0u);
    }
    {
        LoadBudget budget(64 * kMiB);
        LoadedImage image;
        std::wstring failure;
        EXPECT_TRUE(developRaw(ByteView(bytes), RawDevelopOptions{}, image, failure)) << toUtf8(failure);
        EXPECT_EQ(budget.committed(), uint64_t{1600} * 1200 * 4) << "the frame kept counts";
    }
    // The seam of the working-buffer check refuses it as the budget would.
    AllocationFailureSeam::arm(AllocationSite::WorkingBuffer);
    LoadedImage image;
    std::wstring failure;
    EXPECT_FALSE(developFile(writeDng(DngPicture{}), false, image, failure));
    AllocationFailureSeam::disarm();
    EXPECT_EQ(failure, kNotEnoughMemoryText);
}

// Cancelled before unpacking, between the half-size and the full-size pass, and from another
// thread while LibRaw works: LoadCancelled, nothing kept.
TEST(RawDevelop, CancellationStopsTheDevelopment) {
    if (!rawDevelopAvailable()) GTEST_SKIP() << "needs LibRaw";
    const std::vector<uint8_t> small = writeDng(DngPicture{});
    std::atomic<bool> cancel{false};
    LoadContext context;
    context.cancel = &cancel;
    const LoadContextInUse inUse(context);
    for (int stage = 0; stage < 2; ++stage) {
        SCOPED_TRACE(stage == 0 ? "at open" : "after the half-size pass");
        cancel = false;
        RawDevelopOptions options;
        options.opened = [&](const RawPictureInfo&) {
            if (stage == 0) cancel = true;
            return true;
        };
        options.halfSizeFirst = [&](Frame&&, const RawPictureInfo&) { cancel = true; };
        LoadedImage image;
        std::wstring failure;
        LoadBudget budget;
        EXPECT_THROW(developRaw(ByteView(small), options, image, failure), LoadCancelled);
        EXPECT_TRUE(image.frames.empty());
    }

    // A picture whose full development takes a while, cancelled from another thread once LibRaw
    // has it open. The development stops at LibRaw's next stage, long before it would end.
    DngPicture spec;
    spec.width = 4000;
    spec.height = 3000;
    const std::vector<uint8_t> large = writeDng(spec);
    cancel = false;
    std::atomic<bool> opened{false};
    std::chrono::steady_clock::time_point cancelledAt;
    std::thread canceller([&] {
        while (!opened) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        cancelledAt = std::chrono::steady_clock::now();
        cancel = true;
    });
    RawDevelopOptions options;
    options.opened = [&](const RawPictureInfo&) {
        opened = true;
        return false;
    };
    LoadedImage image;
    std::wstring failure;
    bool threw = false;
    {
        LoadBudget budget;
        try {
            developRaw(ByteView(large), options, image, failure);
        } catch (const LoadCancelled&) {
            threw = true;
        }
    }
    const auto stopped = std::chrono::steady_clock::now();
    canceller.join();
    EXPECT_TRUE(threw);
    EXPECT_TRUE(image.frames.empty());
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(stopped - cancelledAt).count(), 60)
        << "a generous bound: LibRaw's longest stage on 12 megapixels under the sanitizers";
}

TEST(RawDevelop, LibRawFlipsAsExifOrientations) {
    const uint32_t expected[8] = {1, 2, 4, 3, 5, 8, 6, 7};
    for (int flip = 0; flip < 8; ++flip) EXPECT_EQ(orientationFromLibRawFlip(flip), expected[flip]) << flip;
    EXPECT_EQ(orientationFromLibRawFlip(90), 6u);
    EXPECT_EQ(orientationFromLibRawFlip(180), 3u);
    EXPECT_EQ(orientationFromLibRawFlip(270), 8u);
    EXPECT_EQ(orientationFromLibRawFlip(-90), 8u);
    EXPECT_EQ(orientationFromLibRawFlip(9), 1u);
}

TEST(RawDevelop, NotARawFileIsRefused) {
    if (!rawDevelopAvailable()) GTEST_SKIP() << "needs LibRaw";
    const std::vector<std::vector<uint8_t>> files = {
        {}, {'n', 'o', 't', ' ', 'r', 'a', 'w'}, std::vector<uint8_t>(5000, 0xFF), {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0}};
    for (const auto& bytes : files) {
        LoadedImage image;
        std::wstring failure;
        EXPECT_FALSE(developFile(bytes, false, image, failure)) << bytes.size();
        EXPECT_EQ(failure, L"LibRaw does not read this file");
        EXPECT_TRUE(image.frames.empty());
    }
}
