// Colour management under Wine: pictures carrying Debian's ICC profiles (attached by ImageMagick)
// name their profile in the details, the colour engine converts exactly the frames it should
// (watched through the colour step's hook), and the colours it gives are ImageMagick's own
// conversion of the same files.
#include <gtest/gtest.h>

#include <windows.h>
#include <wincodec.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "colour/colour_engine.h"
#include "core/text.h"
#include "forwarding_frame_win.h"
#include "load/colour_win.h"
#include "load/dispatcher.h"
#include "load/wic_win.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

std::wstring expectedDescription(const std::string& name) {
    const std::vector<uint8_t> text = readBytes(generatedFixture(name + ".desc"));
    std::string line(text.begin(), text.end());
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return fromUtf8(line);
}

ComPtr<IWICBitmapFrameDecode> openFrame(const std::string& file, UINT index = 0) {
    ComPtr<IWICBitmapDecoder> decoder;
    ComPtr<IWICBitmapFrameDecode> frame;
    IWICImagingFactory* factory = wicFactory();
    EXPECT_NE(factory, nullptr);
    if (!factory) return frame;
    EXPECT_HRESULT_SUCCEEDED(factory->CreateDecoderFromFilename(widePath(generatedFixture(file)).c_str(), nullptr,
                                                                GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                                                decoder.put()));
    if (decoder) {
        EXPECT_HRESULT_SUCCEEDED(decoder->GetFrame(index, frame.put()));
    }
    return frame;
}

// The conversions the colour step attempted while the watcher lived, with the profile each used.
class ConversionWatcher {
public:
    ConversionWatcher() {
        previous_ = setColourConversionHook([this](const ColourConversionEvent& e) {
            events.push_back(e);
            profiles.emplace_back(e.profile.begin(), e.profile.end());
        });
    }
    ~ConversionWatcher() { setColourConversionHook(std::move(previous_)); }
    ConversionWatcher(const ConversionWatcher&) = delete;
    ConversionWatcher& operator=(const ConversionWatcher&) = delete;

    std::vector<ColourConversionEvent> events;
    std::vector<std::vector<uint8_t>> profiles;

private:
    ColourConversionHook previous_;
};

LoadedImage load(const std::string& name, bool colorManagement) {
    LoadedImage image;
    std::wstring failure;
    EXPECT_TRUE(loadImage(widePath(generatedFixture(name)), colorManagement, image, failure)) << name;
    return image;
}

uint32_t argbAt(const Frame& f, int x, int y) {
    const uint8_t* p = f.pixels.data() + (static_cast<size_t>(y) * f.width + x) * 4;
    return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

// A frame decode that forwards to a real one but reports `reported` colour contexts (the real
// frame fills the first slot).
class ContextCountingFrame final : public ForwardingFrame {
public:
    ContextCountingFrame(IWICBitmapFrameDecode* real, UINT reported)
        : ForwardingFrame(real, real), real_(real), reported_(reported) {}
    HRESULT STDMETHODCALLTYPE GetColorContexts(UINT count, IWICColorContext** contexts, UINT* actual) override {
        const HRESULT hr = real_->GetColorContexts(count, contexts, actual);
        if (SUCCEEDED(hr) && actual) *actual = reported_;
        return hr;
    }

private:
    IWICBitmapFrameDecode* real_;
    UINT reported_;
};

Rgba referencePam(const std::string& name) {
    Rgba picture;
    EXPECT_TRUE(parsePam(readBytes(generatedFixture(name)), picture)) << name;
    return picture;
}

// The largest difference of any channel; sizes and alphas must agree.
int largestDifference(const Rgba& got, const Rgba& want) {
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    if (got.pixels.size() != want.pixels.size()) return 256;
    int worst = 0;
    for (size_t i = 0; i < got.pixels.size(); ++i) worst = std::max(worst, std::abs(got.pixels[i] - want.pixels[i]));
    return worst;
}

const uint32_t kPictureColour = 0xFFC83232;  // rgb(200, 50, 50), as ImageMagick wrote it

}  // namespace

TEST(ColourManagement, DetailsNameTheEmbeddedProfileWithTheSwitchOnOrOff) {
    struct Case {
        const char* file;
        std::wstring want;
    };
    const Case cases[] = {
        {"icc_adobe_v2.png", expectedDescription("icc_adobe_v2")},        // version 2 "desc"
        {"icc_prophoto_v4.png", expectedDescription("icc_prophoto_v4")},  // version 4 "mluc"
        {"icc_srgb.png", expectedDescription("icc_srgb")},
        {"icc_unnamed.png", L"embedded ICC profile"},  // "desc" tag of another type
        {"rgba.png", L""},                             // no profile
    };
    for (const char* named : {"icc_adobe_v2", "icc_prophoto_v4", "icc_srgb"})
        ASSERT_FALSE(expectedDescription(named).empty()) << named << ".desc (exiftool)";
    for (const Case& c : cases) {
        for (bool on : {true, false}) {
            const LoadedImage image = load(c.file, on);
            EXPECT_EQ(image.colorProfileText, c.want) << c.file << (on ? " on" : " off");
        }
    }
}

TEST(ColourManagement, OnlyNonSrgbProfilesAreConvertedAndOnlyWithTheSwitchOn) {
    struct Case {
        const char* file;
        bool on;
        bool converted;
    };
    const Case cases[] = {
        {"icc_adobe_v2.png", true, true},
        {"icc_adobe_v2.png", false, false},
        {"icc_prophoto_v4.png", true, true},
        {"icc_srgb.png", true, false},         // sRGB profiles of three makers change no colour
        {"icc_srgb_v4.png", true, false},
        {"icc_srgb_artifex.png", true, false},
        {"icc_srgb_4095.png", true, true},     // Adobe RGB naming "sRGB" in its first 4 KiB: what it does counts
        {"icc_srgb_4096.png", true, true},
        {"icc_srgb_4096.png", false, false},
        {"icc_unnamed.png", true, true},
        {"rgba.png", true, false},             // no profile
    };
    for (const Case& c : cases) {
        ConversionWatcher watcher;
        const LoadedImage image = load(c.file, c.on);
        ASSERT_EQ(image.frames.size(), 1u) << c.file;
        ASSERT_EQ(watcher.events.size(), c.converted ? 1u : 0u) << c.file << (c.on ? " on" : " off");
        const Frame& frame = image.frames[0];
        if (!c.converted) {
            if (std::string(c.file) != "rgba.png") EXPECT_EQ(argbAt(frame, 3, 3), kPictureColour) << c.file;
            continue;
        }
        const std::string stem = std::string(c.file).substr(0, std::string(c.file).size() - 4);
        EXPECT_EQ(watcher.profiles[0], readBytes(generatedFixture(stem + ".icc"))) << c.file;
        EXPECT_TRUE(watcher.events[0].converted) << c.file;
        EXPECT_FALSE(watcher.events[0].cmyk) << c.file;
        EXPECT_EQ(watcher.events[0].width, 12);
        EXPECT_EQ(watcher.events[0].height, 8);
        EXPECT_NE(argbAt(frame, 3, 3), kPictureColour) << c.file << " keeps its decoded colour";
    }
}

// The engine's colours against ImageMagick's conversion of the same file (perceptual intent,
// black-point compensation), through WIC's PNG colour context, the APP2 segments of a JPEG that
// Wine's decoder does not report, and a CMYK JPEG whose profile spans three segments; with the
// switch off, ImageMagick's plain decode.
TEST(ColourManagement, ConvertedColoursAreImageMagicksConversion) {
    for (const char* stem : {"icc_adobe_v2", "icc_prophoto_v4", "icc_romm", "icc_adobe", "icc_cmyk"}) {
        const std::string name = stem;
        const std::string file = name + (name == "icc_adobe" || name == "icc_cmyk" ? ".jpg" : ".png");
        ConversionWatcher watcher;
        const LoadedImage on = load(file, true);
        ASSERT_EQ(on.frames.size(), 1u) << file;
        // CMYK goes through Little CMS's optimised colour table, which ImageMagick evaluates more finely.
        EXPECT_LE(largestDifference(frameToRgba(on.frames[0]), referencePam(name + ".srgb.pam")), name == "icc_cmyk" ? 4 : 2)
            << file;
        ASSERT_EQ(watcher.events.size(), 1u) << file;
        EXPECT_TRUE(watcher.events[0].converted) << file;
        EXPECT_EQ(watcher.events[0].cmyk, name == "icc_cmyk") << file;
        EXPECT_EQ(watcher.profiles[0], readBytes(generatedFixture(name == "icc_adobe" ? "icc_adobe_v2.icc" : name + ".icc")))
            << file;
        EXPECT_FALSE(on.colorProfileText.empty()) << file;
        EXPECT_NE(on.colorProfileText, L"embedded ICC profile") << file;
        if (name == "icc_cmyk") continue;  // without conversion a CMYK picture takes the decoder's own colours
        const LoadedImage off = load(file, false);
        ASSERT_EQ(off.frames.size(), 1u) << file;
        EXPECT_LE(largestDifference(frameToRgba(off.frames[0]), referencePam(name + ".plain.pam")), 1) << file << " off";
        EXPECT_EQ(off.colorProfileText, on.colorProfileText) << file;
    }
    // The flat Adobe RGB colour itself.
    const LoadedImage adobe = load("icc_adobe_v2.png", true);
    EXPECT_EQ(argbAt(adobe.frames.at(0), 0, 0), 0xFFE82E2Eu) << "ImageMagick gives (232, 46, 46)";
}

TEST(ColourManagement, AProfileTheEngineCannotOpenLeavesThePixels) {
    ConversionWatcher watcher;
    const LoadedImage image = load("icc_damaged.png", true);
    ASSERT_EQ(image.frames.size(), 1u);
    EXPECT_EQ(argbAt(image.frames[0], 5, 5), kPictureColour);
    EXPECT_EQ(image.colorProfileText, expectedDescription("icc_adobe_v2"));
    ASSERT_EQ(watcher.events.size(), 1u);
    EXPECT_FALSE(watcher.events[0].converted);
}

TEST(ColourManagement, LaterPagesAreConvertedButNotDescribed) {
    ConversionWatcher watcher;
    const LoadedImage image = load("icc_pages.tif", true);
    ASSERT_EQ(image.frames.size(), 2u);
    EXPECT_EQ(image.colorProfileText, expectedDescription("icc_adobe_v2"));
    ASSERT_EQ(watcher.events.size(), 2u);  // both pages
    EXPECT_EQ(watcher.events[1].width, 10);
    EXPECT_EQ(watcher.profiles[1], readBytes(generatedFixture("icc_adobe_v2.icc")));
    EXPECT_EQ(argbAt(image.frames[0], 0, 0), 0xFFE82E2Eu);

    // Without a description string (later frames) the frame is still converted.
    ComPtr<IWICBitmapFrameDecode> second = openFrame("icc_pages.tif", 1);
    ASSERT_TRUE(second);
    Frame frame;
    EXPECT_HRESULT_SUCCEEDED(convertWicFrame(second.get(), true, frame, nullptr));
    EXPECT_EQ(watcher.events.size(), 3u);
    EXPECT_EQ(frame.width, 10);
}

TEST(ColourManagement, EmbeddedPicturesAreNeverConverted) {
    ConversionWatcher watcher;
    const std::vector<uint8_t> png = readBytes(generatedFixture("icc_adobe_v2.png"));
    Frame frame;
    ASSERT_TRUE(decodeEmbeddedImage(png.data(), png.size(), frame));
    EXPECT_EQ(argbAt(frame, 0, 0), kPictureColour);
    EXPECT_TRUE(watcher.events.empty());
}

TEST(ColourManagement, HighDynamicRangeSourcesAreDescribedButNotConverted) {
    ComPtr<IWICBitmapFrameDecode> frame = openFrame("icc_adobe_v2.png");
    ASSERT_TRUE(frame);
    for (const GUID* format : {&GUID_WICPixelFormat128bppRGBAFloat, &GUID_WICPixelFormat64bppRGBAHalf,
                               &GUID_WICPixelFormat32bppRGBE}) {
        std::wstring description;
        EXPECT_TRUE(profileToConvert(frame.get(), *format, true, &description).empty());
        EXPECT_EQ(description, expectedDescription("icc_adobe_v2"));
    }
    // The same frame with its own 8-bit format is converted.
    std::wstring description;
    EXPECT_EQ(profileToConvert(frame.get(), GUID_WICPixelFormat32bppBGRA, true, &description),
              readBytes(generatedFixture("icc_adobe_v2.icc")));
}

// Wine's PNG decoder reports at most one colour context; a frame that reports two (or none)
// goes through the same conversion but is neither converted nor described.
TEST(ColourManagement, OnlyAFrameWithExactlyOneContextIsConvertedAndDescribed) {
    ComPtr<IWICBitmapFrameDecode> real = openFrame("icc_adobe_v2.png");
    ASSERT_TRUE(real);
    struct Case {
        UINT reported;
        bool converted;
    };
    for (const Case c : {Case{2, false}, Case{0, false}, Case{1, true}}) {
        ConversionWatcher watcher;
        ContextCountingFrame fake(real.get(), c.reported);
        Frame frame;
        std::wstring description;
        ASSERT_HRESULT_SUCCEEDED(convertWicFrame(&fake, true, frame, &description)) << c.reported;
        EXPECT_EQ(watcher.events.size(), c.converted ? 1u : 0u) << c.reported << " contexts";
        EXPECT_EQ(description, c.converted ? expectedDescription("icc_adobe_v2") : L"") << c.reported << " contexts";
        ASSERT_EQ(frame.width, 12);
        EXPECT_EQ(argbAt(frame, 5, 5), c.converted ? 0xFFE82E2Eu : kPictureColour) << c.reported << " contexts";
        EXPECT_EQ(fake.references(), 1u) << "every reference to the frame is given back";
    }
}
