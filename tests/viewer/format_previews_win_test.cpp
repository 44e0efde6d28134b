// The smaller picture first, through the plugin window under Wine: a HEIC and an AVIF with a
// thumbnail item, a lossy JPEG XL (its DC pass) and an interlaced PNG show it as their first
// stage, drawn at the full picture's size, its pixels equal to the reference decoder's reduced
// output (heif-thumbnailer; djxl -s 8's middle pixel of each 8 x 8 block; the first Adam7 pass of the
// full picture WIC decodes), then the full picture equal to the reference (heif-convert, djxl).
// A file without a smaller picture goes straight to the full decode. The files and references
// are made by scripts/make-win-fixtures.sh.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/view_transform.h"
#include "lister_window_win.h"
#include "load/png_passes.h"
#include "plugin/plugin_win.h"
#include "test_support.h"
#include "viewer/loader_win.h"
#include "viewer/settings.h"
#include "viewer/window_procedure_win.h"

using namespace lumora;
using namespace lumora::test;

namespace {

void noMenu(HWND, UINT) {}
int noTrack(HMENU, UINT, int, int, HWND) { return 0; }

// One stage as the window showed it: the frame it holds and the size it is drawn at.
struct Stage {
    bool full = false;
    Frame frame;
    int32_t displayWidth = 0, displayHeight = 0;
    std::wstring formatName;
};

class FormatPreviews : public testing::Test {
protected:
    void SetUp() override {
        setModuleInstance(GetModuleHandleW(nullptr));
        setSettingsPath(widePath(dir.file("Lumora.ini")));
        saved_ = viewerPlatformCalls();
        viewerPlatformCalls() = {noTrack, noMenu, [](HWND) {}};
        loadStageObserver() = [this](const ViewerWindow& v, bool full) {
            Stage s;
            s.full = full;
            if (!v.image.frames.empty()) s.frame = v.image.frames.front();
            s.displayWidth = v.displayWidth;
            s.displayHeight = v.displayHeight;
            s.formatName = v.image.formatName;
            stages.push_back(std::move(s));
        };
    }
    void TearDown() override {
        if (viewer_ && IsWindow(viewer_)) listCloseWindow(viewer_);
        loadStageObserver() = nullptr;
        viewerPlatformCalls() = saved_;
    }
    // Opens the fixture in the window and waits for its last stage.
    bool openAndWait(const std::string& fixture) {
        viewer_ = listLoadW(lister.get(), widePath(generatedFixture(fixture)).c_str());
        return viewer_ && waitForLoad(viewer_);
    }

    TempDir dir;
    Lister lister{960, 640};
    HWND viewer_ = nullptr;
    std::vector<Stage> stages;

private:
    ViewerPlatformCalls saved_{};
};

int worstDifference(const Rgba& a, const Rgba& b) {
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return -1;
    int worst = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) worst = std::max(worst, std::abs(a.pixels[i] - b.pixels[i]));
    return worst;
}

Rgba referencePam(const std::string& name) {
    Rgba picture;
    parsePam(readBytes(generatedFixture(name)), picture);
    return picture;
}

struct WinPreviewCase {
    const char* file;
    int previewWidth, previewHeight;  // 0: no preview
    const char* reducedReference;     // PAM; null: the first Adam7 pass of the full picture
    const char* fullReference;        // PAM; null: not compared here
    int tolerance;
    // The preview names the format at once (the decoder's stand-in channel carries pixels only).
    bool named;
};

const WinPreviewCase kWinCases[] = {
    {"preview_thumb.heic", 320, 240, "preview_thumb_heic_small.pam", "preview_thumb_heic_full.pam", 1, true},
    {"preview_thumb.avif", 320, 240, "preview_thumb_avif_small.pam", "preview_thumb_avif_full.pam", 1, true},
    {"preview_dc.jxl", 128, 96, "preview_dc_small.pam", "preview_dc_full.pam", 1, false},
    {"preview_interlaced.png", 128, 96, nullptr, "preview_source.pam", 0, true},
    {"preview_plain.heic", 0, 0, nullptr, "preview_plain_heic_full.pam", 1, true},
};

}  // namespace

TEST_F(FormatPreviews, TheSmallerPictureFirstThenTheFullPicture) {
    for (const WinPreviewCase& c : kWinCases) {
        SCOPED_TRACE(c.file);
        stages.clear();
        ASSERT_TRUE(openAndWait(c.file));
        ASSERT_FALSE(stages.empty());
        const Stage& last = stages.back();
        ASSERT_TRUE(last.full);
        ASSERT_EQ(last.frame.width, 1024);
        ASSERT_EQ(last.frame.height, 768);
        if (c.fullReference) {
            EXPECT_LE(worstDifference(frameToRgba(last.frame), referencePam(c.fullReference)), c.tolerance)
                << "the full picture";
        }
        if (c.previewWidth == 0) {
            EXPECT_EQ(stages.size(), 1u) << "straight to the full decode";
        } else {
            ASSERT_EQ(stages.size(), 2u);
            const Stage& first = stages.front();
            EXPECT_FALSE(first.full);
            EXPECT_EQ(first.frame.width, c.previewWidth);
            EXPECT_EQ(first.frame.height, c.previewHeight);
            EXPECT_EQ(first.displayWidth, 1024) << "drawn at the full picture's size";
            EXPECT_EQ(first.displayHeight, 768);
            if (c.named) EXPECT_EQ(first.formatName, last.formatName);
            if (c.reducedReference) {
                EXPECT_LE(worstDifference(frameToRgba(first.frame), referencePam(c.reducedReference)), c.tolerance)
                    << "the smaller picture";
            } else {
                Frame pass;
                pass.width = pngFirstPassSide(last.frame.width);
                pass.height = pngFirstPassSide(last.frame.height);
                for (int32_t y = 0; y < pass.height; ++y) {
                    for (int32_t x = 0; x < pass.width; ++x) {
                        const uint8_t* p = last.frame.pixels.data() + (static_cast<size_t>(y) * 8 * last.frame.width + x * 8) * 4;
                        pass.pixels.insert(pass.pixels.end(), p, p + 4);
                    }
                }
                EXPECT_TRUE(first.frame.pixels == pass.pixels) << "the first pass of what WIC decodes";
            }
        }
        listCloseWindow(viewer_);
        viewer_ = nullptr;
        pump();
    }
}

TEST_F(FormatPreviews, ALargePngShowsItsRowsAsTheyComeThenThePicture) {
    ASSERT_TRUE(openAndWait("preview_bands.png"));
    ASSERT_GE(stages.size(), 3u) << "bands before the picture";
    const Stage& last = stages.back();
    ASSERT_TRUE(last.full);
    EXPECT_EQ(worstDifference(frameToRgba(last.frame), referencePam("preview_bands.pam")), 0);
    const ViewerWindow& v = stateOf(viewer_);
    EXPECT_EQ(v.image.formatName, L"PNG");
    EXPECT_FALSE(v.image.hasTransparency);
    int32_t arrivedBefore = 0;
    for (size_t i = 0; i + 1 < stages.size(); ++i) {
        SCOPED_TRACE(i);
        const Stage& band = stages[i];
        EXPECT_FALSE(band.full);
        EXPECT_EQ(band.formatName, L"PNG") << "the details from the header at once";
        EXPECT_EQ(band.displayWidth, 2000) << "drawn at the full picture's size";
        EXPECT_EQ(band.displayHeight, 1500);
        ASSERT_GT(band.frame.width, 0);
        int32_t arrived = 0;
        while (arrived < band.frame.height &&
               band.frame.pixels[static_cast<size_t>(arrived) * band.frame.width * 4 + 3] == 255) {
            ++arrived;
        }
        EXPECT_GT(arrived, arrivedBefore) << "each band adds rows";
        EXPECT_LT(arrived, band.frame.height) << "the rest transparent until it arrives";
        arrivedBefore = arrived;
    }
}

namespace {

class WindowFormats : public FormatPreviews {
protected:
    const ViewerWindow& shown() const {
        return *reinterpret_cast<const ViewerWindow*>(GetWindowLongPtrW(viewer_, GWLP_USERDATA));
    }
};

}  // namespace

// An animated PNG plays in the window frame by frame: each frame as netpbm reads the picture
// apngasm took it from, each shown for its 3/25 s.
TEST_F(WindowFormats, AnimatedPngPlaysItsFrames) {
    ASSERT_TRUE(openAndWait("apng_three.png"));
    const ViewerWindow& v = shown();
    ASSERT_TRUE(v.loaded);
    ASSERT_EQ(v.image.frames.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i + 1));
        EXPECT_EQ(v.image.frames[i].delayMs, 120u);
        EXPECT_EQ(worstDifference(frameToRgba(v.image.frames[i]), referencePam("apng_f" + std::to_string(i + 1) + ".pam")),
                  0);
    }
}

// A PSD whose flattened picture is white is shown from its layers, as ImageMagick composes them.
TEST_F(WindowFormats, PsdWithoutItsFlattenedPictureIsShownFromItsLayers) {
    ASSERT_TRUE(openAndWait("psd_white.psd"));
    const ViewerWindow& v = shown();
    ASSERT_TRUE(v.loaded);
    ASSERT_EQ(v.image.frames.size(), 1u);
    EXPECT_TRUE(v.image.shownFromLayers);
    EXPECT_LE(worstDifference(frameToRgba(v.image.frames[0]), referencePam("psd_white_layers.pam")), 1);
    // With its flattened picture the document shows that.
    listCloseWindow(viewer_);
    ASSERT_TRUE(openAndWait("psd_layered.psd"));
    EXPECT_FALSE(shown().image.shownFromLayers);
}
