// The stand-in a platform decoder makes for the first paint. Wine's decoders offer neither a
// scaled decode nor thumbnails, so a frame stands in for such a decoder: it serves a WIC bitmap
// and scales it with WIC's own scaler when asked, as Windows' decoders scale in their decode.
#include <gtest/gtest.h>

#include <windows.h>
#include <wincodec.h>

#include <cstring>
#include <vector>

#include "load/first_frame.h"
#include "load/wic_win.h"
#include "forwarding_frame_win.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

// `source` scaled to w x h by WIC's nearest-neighbour scaler.
ComPtr<IWICBitmapSource> scaledBy(IWICBitmapSource* source, UINT w, UINT h) {
    ComPtr<IWICBitmapScaler> scaler;
    if (FAILED(wicFactory()->CreateBitmapScaler(scaler.put())) ||
        FAILED(scaler->Initialize(source, w, h, WICBitmapInterpolationModeNearestNeighbor))) {
        return {};
    }
    ComPtr<IWICBitmapSource> out;
    scaler.as(out);
    return out;
}

// A frame of a decoder that can scale in its decode (sizes of 1/2, 1/4 and 1/8, the smallest
// that still covers the size asked for, in 24-bit BGR) and holds a thumbnail of a given size.
class ScalingFrame final : public ForwardingFrame, public IWICBitmapSourceTransform {
public:
    ScalingFrame(IWICBitmapSource* picture, bool scales, UINT thumbnailWidth, UINT thumbnailHeight)
        : ForwardingFrame(picture),
          picture_(picture),
          scales_(scales),
          thumbnailWidth_(thumbnailWidth),
          thumbnailHeight_(thumbnailHeight) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return ForwardingFrame::QueryInterface(iid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ForwardingFrame::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return ForwardingFrame::Release(); }

    HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** thumbnail) override {
        if (thumbnailWidth_ == 0) return WINCODEC_ERR_CODECNOTHUMBNAIL;
        ComPtr<IWICBitmapSource> made = scaledBy(picture_, thumbnailWidth_, thumbnailHeight_);
        if (!made) return E_FAIL;
        *thumbnail = made.get();
        (*thumbnail)->AddRef();
        return S_OK;
    }

    // The scaled decode.
    HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT width, UINT height, WICPixelFormatGUID* format,
                                         WICBitmapTransformOptions transform, UINT stride, UINT size,
                                         BYTE* buffer) override {
        askedWidth = width;
        askedHeight = height;
        if (rect || transform != WICBitmapTransformRotate0 || !IsEqualGUID(*format, GUID_WICPixelFormat24bppBGR)) {
            return E_INVALIDARG;
        }
        ComPtr<IWICBitmapSource> scaled = scaledBy(picture_, width, height);
        ComPtr<IWICFormatConverter> converter;
        if (!scaled || FAILED(wicFactory()->CreateFormatConverter(converter.put())) ||
            FAILED(converter->Initialize(scaled.get(), GUID_WICPixelFormat24bppBGR, WICBitmapDitherTypeNone, nullptr, 0,
                                         WICBitmapPaletteTypeCustom))) {
            return E_FAIL;
        }
        return converter->CopyPixels(nullptr, stride, size, buffer);
    }
    HRESULT STDMETHODCALLTYPE GetClosestSize(UINT* width, UINT* height) override {
        UINT w = 0, h = 0;
        picture_->GetSize(&w, &h);
        UINT scale = 1;
        while (scale < 8 && w / (scale * 2) >= *width && h / (scale * 2) >= *height) scale *= 2;
        *width = w / scale;
        *height = h / scale;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetClosestPixelFormat(WICPixelFormatGUID* format) override {
        *format = GUID_WICPixelFormat24bppBGR;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DoesSupportTransform(WICBitmapTransformOptions transform, BOOL* supported) override {
        *supported = transform == WICBitmapTransformRotate0;
        return S_OK;
    }

    UINT askedWidth = 0, askedHeight = 0;

protected:
    void* otherInterface(REFIID iid) override {
        return scales_ && IsEqualIID(iid, kWicSourceTransformId) ? static_cast<IWICBitmapSourceTransform*>(this) : nullptr;
    }

private:
    IWICBitmapSource* picture_;
    bool scales_;
    UINT thumbnailWidth_, thumbnailHeight_;
};

// A 640 x 480 opaque picture whose every pixel differs from its neighbours.
ComPtr<IWICBitmap> makePicture() {
    ComPtr<IWICBitmap> bitmap;
    if (FAILED(wicFactory()->CreateBitmap(640, 480, GUID_WICPixelFormat32bppPBGRA, WICBitmapCacheOnLoad, bitmap.put()))) {
        return {};
    }
    ComPtr<IWICBitmapLock> lock;
    const WICRect all{0, 0, 640, 480};
    UINT size = 0, stride = 0;
    BYTE* bits = nullptr;
    if (FAILED(bitmap->Lock(&all, WICBitmapLockWrite, lock.put())) || FAILED(lock->GetDataPointer(&size, &bits)) ||
        FAILED(lock->GetStride(&stride))) {
        return {};
    }
    for (UINT y = 0; y < 480; ++y) {
        for (UINT x = 0; x < 640; ++x) {
            BYTE* p = bits + y * stride + x * 4;
            p[0] = static_cast<BYTE>(x * 7 + y);
            p[1] = static_cast<BYTE>(y * 5 + x / 3);
            p[2] = static_cast<BYTE>((x ^ y) * 3);
            p[3] = 255;
        }
    }
    return bitmap;
}

// `source` at its own size as premultiplied BGRA, read by WIC's converter.
Frame referenceOf(IWICBitmapSource* source) {
    Frame f;
    EXPECT_TRUE(SUCCEEDED(copyToPremultipliedFrame(source, f)));
    return f;
}

}  // namespace

// A decoder that scales in its decode gives the smallest of its sizes that covers the view;
// one without, its thumbnail when that is large enough and of the picture's shape; otherwise
// there is no stand-in. The pixels are those of the decoder's own scaled output.
TEST(StandIn, TheDecodersScaledDecodeOrItsThumbnailWhenWorthShowing) {
    const ComPtr<IWICBitmap> picture = makePicture();
    ASSERT_TRUE(picture);
    struct Case {
        const char* name;
        bool scales;
        UINT thumbnailWidth, thumbnailHeight;
        int32_t viewWidth, viewHeight;
        int32_t wantWidth;  // 0: no stand-in
    };
    const Case cases[] = {
        // Fitted into 200 x 100 the picture is 134 x 100: 1/4 (160 x 120) covers it, 1/8 does not.
        {"scaled decode", true, 0, 0, 200, 100, 160},
        {"scaled decode preferred to a thumbnail", true, 100, 75, 200, 100, 160},
        // Fitted into 1000 x 800 the picture is its own size: the decoder cannot go below it.
        {"only the full size covers the view", true, 0, 0, 1000, 800, 0},
        {"thumbnail", false, 100, 75, 200, 100, 100},
        {"thumbnail smaller than 1/8", false, 60, 45, 200, 100, 0},
        {"thumbnail of another shape", false, 100, 100, 200, 100, 0},
        {"neither", false, 0, 0, 200, 100, 0},
    };
    for (const Case& c : cases) {
        ScalingFrame frame(picture.get(), c.scales, c.thumbnailWidth, c.thumbnailHeight);
        Frame standIn;
        const bool made = scaledFramePreview(&frame, true, c.viewWidth, c.viewHeight, standIn);
        EXPECT_EQ(made, c.wantWidth != 0) << c.name;
        if (!made || c.wantWidth == 0) continue;
        EXPECT_EQ(standIn.width, c.wantWidth) << c.name;
        const UINT w = static_cast<UINT>(c.wantWidth), h = w * 3 / 4;
        EXPECT_EQ(standIn.height, static_cast<int32_t>(h)) << c.name;
        if (c.scales) {
            EXPECT_EQ(frame.askedWidth, w) << c.name;
            EXPECT_EQ(frame.askedHeight, h) << c.name;
        }
        const ComPtr<IWICBitmapSource> expected = scaledBy(picture.get(), w, h);
        ASSERT_TRUE(expected);
        const Frame reference = referenceOf(expected.get());
        EXPECT_EQ(standIn.pixels, reference.pixels) << c.name;
    }
}

// Wine's own decoders make no stand-in: the first paint waits for the full decode.
TEST(StandIn, WinesPngDecoderOffersNone) {
    ComPtr<IWICBitmapDecoder> decoder;
    ComPtr<IWICBitmapFrameDecode> frame;
    ASSERT_TRUE(SUCCEEDED(wicFactory()->CreateDecoderFromFilename(widePath(generatedFixture("rgba.png")).c_str(),
                                                                  nullptr, GENERIC_READ,
                                                                  WICDecodeMetadataCacheOnDemand, decoder.put())));
    ASSERT_TRUE(SUCCEEDED(decoder->GetFrame(0, frame.put())));
    Frame standIn;
    EXPECT_FALSE(scaledFramePreview(frame.get(), true, 8, 8, standIn));
    EXPECT_TRUE(standIn.pixels.empty());
}
