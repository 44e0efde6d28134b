// Colour management under Wine: pictures carrying Debian's ICC profiles (attached by ImageMagick)
// name their profile in the details, and the chain converter -> colour transform to sRGB is built
// exactly when it should be. Wine's colour transform copies pixels unchanged, so the chain is
// watched through the colour step's hook rather than through converted colours.
#include <gtest/gtest.h>

#include <windows.h>
#include <wincodec.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "core/text.h"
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

std::vector<uint8_t> profileBytes(IWICColorContext* context) {
    UINT length = 0;
    if (FAILED(context->GetProfileBytes(0, nullptr, &length)) || length == 0) return {};
    std::vector<uint8_t> bytes(length);
    if (FAILED(context->GetProfileBytes(length, bytes.data(), &length))) return {};
    return bytes;
}

GUID pixelFormatOf(IWICBitmapSource* source) {
    GUID format{};
    EXPECT_HRESULT_SUCCEEDED(source->GetPixelFormat(&format));
    return format;
}

// What the colour step built while the watcher lived: one entry per chain, with the parts of the
// chain checked as they were handed over.
struct BuiltChain {
    std::vector<uint8_t> profile;      // bytes of the source context
    bool sourceIsProfile = false;      // source context of the profile type
    UINT targetExifSpace = 0;          // Exif colour space of the destination context (0: not Exif)
    bool converterIsBgra = false;      // converter output 32bppBGRA
    bool transformIsBgra = false;      // transform output 32bppBGRA
    UINT width = 0, height = 0;        // transform size
};

class ChainWatcher {
public:
    // `replace`, when given, becomes the working source instead of the transform.
    explicit ChainWatcher(std::function<ComPtr<IWICBitmapSource>(IWICColorTransform*)> replace = {}) {
        previous_ = setColorTransformHook([this, replace](const ColorTransformChain& chain) {
            BuiltChain built;
            WICColorContextType type{};
            built.sourceIsProfile = SUCCEEDED(chain.profileContext->GetType(&type)) && type == WICColorContextProfile;
            built.profile = profileBytes(chain.profileContext);
            if (SUCCEEDED(chain.srgbContext->GetType(&type)) && type == WICColorContextExifColorSpace)
                chain.srgbContext->GetExifColorSpace(&built.targetExifSpace);
            built.converterIsBgra = IsEqualGUID(pixelFormatOf(chain.converter), GUID_WICPixelFormat32bppBGRA);
            built.transformIsBgra = IsEqualGUID(pixelFormatOf(chain.transform), GUID_WICPixelFormat32bppBGRA);
            chain.transform->GetSize(&built.width, &built.height);
            chains.push_back(std::move(built));
            return replace ? replace(chain.transform) : ComPtr<IWICBitmapSource>();
        });
    }
    ~ChainWatcher() { setColorTransformHook(std::move(previous_)); }
    ChainWatcher(const ChainWatcher&) = delete;
    ChainWatcher& operator=(const ChainWatcher&) = delete;

    std::vector<BuiltChain> chains;

private:
    ColorTransformHook previous_;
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
class ContextCountingFrame final : public IWICBitmapFrameDecode {
public:
    ContextCountingFrame(IWICBitmapFrameDecode* real, UINT reported) : real_(real), reported_(reported) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(IWICBitmapSource)) ||
            IsEqualIID(iid, __uuidof(IWICBitmapFrameDecode))) {
            *out = static_cast<IWICBitmapFrameDecode*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs_; }  // lives on the test's stack

    HRESULT STDMETHODCALLTYPE GetSize(UINT* w, UINT* h) override { return real_->GetSize(w, h); }
    HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* f) override { return real_->GetPixelFormat(f); }
    HRESULT STDMETHODCALLTYPE GetResolution(double* x, double* y) override { return real_->GetResolution(x, y); }
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette* p) override { return real_->CopyPalette(p); }
    HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* r, UINT stride, UINT size, BYTE* buffer) override {
        return real_->CopyPixels(r, stride, size, buffer);
    }
    HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** reader) override {
        return real_->GetMetadataQueryReader(reader);
    }
    HRESULT STDMETHODCALLTYPE GetColorContexts(UINT count, IWICColorContext** contexts, UINT* actual) override {
        const HRESULT hr = real_->GetColorContexts(count, contexts, actual);
        if (SUCCEEDED(hr) && actual) *actual = reported_;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** thumbnail) override {
        return real_->GetThumbnail(thumbnail);
    }

    ULONG references() const { return refs_; }

private:
    IWICBitmapFrameDecode* real_;
    UINT reported_;
    std::atomic<ULONG> refs_{1};
};

// A source that hands out its inner source's pixels with blue, green and red inverted.
class InvertingSource final : public IWICBitmapSource {
public:
    explicit InvertingSource(IWICBitmapSource* inner) : inner_(inner) { inner_->AddRef(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(IWICBitmapSource))) {
            *out = static_cast<IWICBitmapSource*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) {
            inner_->Release();
            delete this;
        }
        return left;
    }
    HRESULT STDMETHODCALLTYPE GetSize(UINT* w, UINT* h) override { return inner_->GetSize(w, h); }
    HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* f) override { return inner_->GetPixelFormat(f); }
    HRESULT STDMETHODCALLTYPE GetResolution(double* x, double* y) override { return inner_->GetResolution(x, y); }
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette* p) override { return inner_->CopyPalette(p); }
    HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* r, UINT stride, UINT size, BYTE* buffer) override {
        const HRESULT hr = inner_->CopyPixels(r, stride, size, buffer);
        if (FAILED(hr)) return hr;
        UINT w = 0, h = 0;
        inner_->GetSize(&w, &h);
        const UINT width = r ? static_cast<UINT>(r->Width) : w, height = r ? static_cast<UINT>(r->Height) : h;
        for (UINT y = 0; y < height; ++y) {
            for (UINT x = 0; x < width; ++x) {
                BYTE* p = buffer + static_cast<size_t>(y) * stride + x * 4;
                for (int c = 0; c < 3; ++c) p[c] = static_cast<BYTE>(255 - p[c]);
            }
        }
        return S_OK;
    }

private:
    ~InvertingSource() = default;
    IWICBitmapSource* inner_;
    std::atomic<ULONG> refs_{1};
};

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

TEST(ColourManagement, TransformChainIsBuiltOnlyForNonSrgbProfilesWithTheSwitchOn) {
    struct Case {
        const char* file;
        bool on;
        bool built;
    };
    const Case cases[] = {
        {"icc_adobe_v2.png", true, true},
        {"icc_adobe_v2.png", false, false},
        {"icc_prophoto_v4.png", true, true},
        {"icc_srgb.png", true, false},         // Debian's sRGB profile names itself at offset 396
        {"icc_srgb_4095.png", true, false},    // "sRGB" starting at 4095: still within 4 KiB
        {"icc_srgb_4096.png", true, true},     // only from 4096 on: not an sRGB profile
        {"icc_srgb_4096.png", false, false},
        {"icc_unnamed.png", true, true},
        {"rgba.png", true, false},             // no profile
    };
    for (const Case& c : cases) {
        ChainWatcher watcher;
        const LoadedImage image = load(c.file, c.on);
        ASSERT_EQ(image.frames.size(), 1u) << c.file;
        ASSERT_EQ(watcher.chains.size(), c.built ? 1u : 0u) << c.file << (c.on ? " on" : " off");
        if (!c.built) continue;
        const BuiltChain& chain = watcher.chains[0];
        const std::string stem = std::string(c.file).substr(0, std::string(c.file).size() - 4);
        EXPECT_TRUE(chain.sourceIsProfile) << c.file;
        EXPECT_EQ(chain.profile, readBytes(generatedFixture(stem + ".icc"))) << c.file;
        EXPECT_EQ(chain.targetExifSpace, 1u) << c.file;
        EXPECT_TRUE(chain.converterIsBgra) << c.file;
        EXPECT_TRUE(chain.transformIsBgra) << c.file;
        EXPECT_EQ(chain.width, 12u);
        EXPECT_EQ(chain.height, 8u);
    }
}

// The transform's output is what the frame is made of: a hook that hands back an inverting
// wrapper around it inverts the loaded picture.
TEST(ColourManagement, TransformOutputIsTheWorkingSource) {
    ChainWatcher watcher([](IWICColorTransform* transform) {
        return ComPtr<IWICBitmapSource>(new InvertingSource(transform));
    });
    const LoadedImage image = load("icc_adobe_v2.png", true);
    ASSERT_EQ(watcher.chains.size(), 1u);
    ASSERT_EQ(image.frames.size(), 1u);
    EXPECT_EQ(argbAt(image.frames[0], 0, 0), 0xFF37CDCDu);  // 255 - (200, 50, 50)
    EXPECT_EQ(argbAt(image.frames[0], 11, 7), 0xFF37CDCDu);
}

TEST(ColourManagement, LaterPagesAreConvertedButNotDescribed) {
    ChainWatcher watcher;
    const LoadedImage image = load("icc_pages.tif", true);
    ASSERT_EQ(image.frames.size(), 2u);
    EXPECT_EQ(image.colorProfileText, expectedDescription("icc_adobe_v2"));
    ASSERT_EQ(watcher.chains.size(), 2u);  // one transform per page
    EXPECT_EQ(watcher.chains[1].width, 10u);
    EXPECT_EQ(watcher.chains[1].profile, readBytes(generatedFixture("icc_adobe_v2.icc")));

    // Without a description string (later frames) the frame is still converted.
    ComPtr<IWICBitmapFrameDecode> second = openFrame("icc_pages.tif", 1);
    ASSERT_TRUE(second);
    Frame frame;
    EXPECT_HRESULT_SUCCEEDED(convertWicFrame(second.get(), true, frame, nullptr));
    EXPECT_EQ(watcher.chains.size(), 3u);
    EXPECT_EQ(frame.width, 10);
}

TEST(ColourManagement, EmbeddedPicturesAreNeverConverted) {
    ChainWatcher watcher;
    const std::vector<uint8_t> png = readBytes(generatedFixture("icc_adobe_v2.png"));
    Frame frame;
    ASSERT_TRUE(decodeEmbeddedImage(png.data(), png.size(), frame));
    EXPECT_EQ(argbAt(frame, 0, 0), kPictureColour);
    EXPECT_TRUE(watcher.chains.empty());
}

TEST(ColourManagement, HighDynamicRangeSourcesAreDescribedButNotConverted) {
    ChainWatcher watcher;
    ComPtr<IWICBitmapFrameDecode> frame = openFrame("icc_adobe_v2.png");
    ASSERT_TRUE(frame);
    for (const GUID* format : {&GUID_WICPixelFormat128bppRGBAFloat, &GUID_WICPixelFormat64bppRGBAHalf,
                               &GUID_WICPixelFormat32bppRGBE}) {
        std::wstring description;
        ComPtr<IWICBitmapSource> working = colorManagedSource(frame.get(), *format, true, &description);
        EXPECT_EQ(working.get(), static_cast<IWICBitmapSource*>(frame.get()));
        EXPECT_EQ(description, expectedDescription("icc_adobe_v2"));
    }
    EXPECT_TRUE(watcher.chains.empty());
    // The same frame with its own 8-bit format is converted.
    std::wstring description;
    ComPtr<IWICBitmapSource> working = colorManagedSource(frame.get(), GUID_WICPixelFormat32bppBGRA, true, &description);
    EXPECT_NE(working.get(), static_cast<IWICBitmapSource*>(frame.get()));
    EXPECT_EQ(watcher.chains.size(), 1u);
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
        ChainWatcher watcher;
        ContextCountingFrame fake(real.get(), c.reported);
        Frame frame;
        std::wstring description;
        ASSERT_HRESULT_SUCCEEDED(convertWicFrame(&fake, true, frame, &description)) << c.reported;
        EXPECT_EQ(watcher.chains.size(), c.converted ? 1u : 0u) << c.reported << " contexts";
        EXPECT_EQ(description, c.converted ? expectedDescription("icc_adobe_v2") : L"") << c.reported << " contexts";
        ASSERT_EQ(frame.width, 12);
        EXPECT_EQ(argbAt(frame, 5, 5), kPictureColour);
        EXPECT_EQ(fake.references(), 1u) << "every reference to the frame is given back";
    }
}
