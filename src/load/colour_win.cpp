#include "load/colour_win.h"

#include <utility>
#include <vector>

#include "decoders/icc_profile.h"
#include "load/wic_win.h"

namespace lumora {

namespace {

thread_local ColorTransformHook t_transformHook;

constexpr UINT kExifColorSpaceSrgb = 1;

// The frame's embedded ICC profile: exactly one colour context, of the profile type, with at
// least one byte.
bool readEmbeddedProfile(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame, ComPtr<IWICColorContext>& context,
                         std::vector<uint8_t>& bytes) {
    if (FAILED(factory->CreateColorContext(context.put()))) return false;
    IWICColorContext* contexts[1] = {context.get()};
    UINT count = 0;
    if (FAILED(frame->GetColorContexts(1, contexts, &count)) || count != 1) return false;
    WICColorContextType type = WICColorContextUninitialized;
    if (FAILED(context->GetType(&type)) || type != WICColorContextProfile) return false;
    UINT length = 0;
    if (FAILED(context->GetProfileBytes(0, nullptr, &length)) || length == 0) return false;
    try {
        bytes.assign(length, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return SUCCEEDED(context->GetProfileBytes(length, bytes.data(), &length));
}

// Converter on the frame to 32bppBGRA, then the transform from the embedded profile to sRGB.
ComPtr<IWICBitmapSource> buildTransformToSrgb(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame,
                                              IWICColorContext* profileContext) {
    ComPtr<IWICColorContext> srgbContext;
    if (FAILED(factory->CreateColorContext(srgbContext.put())) ||
        FAILED(srgbContext->InitializeFromExifColorSpace(kExifColorSpaceSrgb)))
        return {};
    ComPtr<IWICFormatConverter> converter;
    if (FAILED(factory->CreateFormatConverter(converter.put())) ||
        FAILED(converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom)))
        return {};
    ComPtr<IWICColorTransform> transform;
    if (FAILED(factory->CreateColorTransformer(transform.put())) ||
        FAILED(transform->Initialize(converter.get(), profileContext, srgbContext.get(), GUID_WICPixelFormat32bppBGRA)))
        return {};
    if (t_transformHook) {
        ComPtr<IWICBitmapSource> replaced =
            t_transformHook(ColorTransformChain{converter.get(), profileContext, srgbContext.get(), transform.get()});
        if (replaced) return replaced;
    }
    ComPtr<IWICBitmapSource> source;
    if (FAILED(transform.as(source))) return {};
    return source;
}

ComPtr<IWICBitmapSource> frameItself(IWICBitmapFrameDecode* frame) {
    frame->AddRef();
    return ComPtr<IWICBitmapSource>(frame);
}

}  // namespace

bool transformFrameToSrgb(Frame& frame, ByteView profile) {
    IWICImagingFactory* factory = wicFactory();
    if (!factory || profile.empty() || profile.size() > 0xFFFFFFFFu || frame.width < 1 || frame.height < 1) return false;
    const UINT w = static_cast<UINT>(frame.width), h = static_cast<UINT>(frame.height);
    if (frame.pixels.size() != static_cast<size_t>(w) * h * 4 || frame.pixels.size() > 0xFFFFFFFFu) return false;
    ComPtr<IWICBitmap> source;
    ComPtr<IWICColorContext> profileContext, srgbContext;
    ComPtr<IWICColorTransform> transform;
    if (FAILED(factory->CreateBitmapFromMemory(w, h, GUID_WICPixelFormat32bppBGRA, w * 4,
                                               static_cast<UINT>(frame.pixels.size()), frame.pixels.data(),
                                               source.put())) ||
        FAILED(factory->CreateColorContext(profileContext.put())) ||
        FAILED(profileContext->InitializeFromMemory(profile.data(), static_cast<UINT>(profile.size()))) ||
        FAILED(factory->CreateColorContext(srgbContext.put())) ||
        FAILED(srgbContext->InitializeFromExifColorSpace(kExifColorSpaceSrgb)) ||
        FAILED(factory->CreateColorTransformer(transform.put())) ||
        FAILED(transform->Initialize(source.get(), profileContext.get(), srgbContext.get(), GUID_WICPixelFormat32bppBGRA)))
        return false;
    // The bitmap holds its own copy of the pixels, so the result can go straight back.
    return SUCCEEDED(transform->CopyPixels(nullptr, w * 4, static_cast<UINT>(frame.pixels.size()), frame.pixels.data()));
}

ColorTransformHook setColorTransformHook(ColorTransformHook hook) { return std::exchange(t_transformHook, std::move(hook)); }

ComPtr<IWICBitmapSource> colorManagedSource(IWICBitmapFrameDecode* frame, const GUID& sourceFormat,
                                            bool colorManagement, std::wstring* profileDescription) {
    IWICImagingFactory* factory = wicFactory();
    if (!factory) return frameItself(frame);
    ComPtr<IWICColorContext> profileContext;
    std::vector<uint8_t> profile;
    if (!readEmbeddedProfile(factory, frame, profileContext, profile)) return frameItself(frame);
    const ByteView bytes(profile.data(), profile.size());
    if (profileDescription) *profileDescription = colorProfileText(bytes);
    if (!colorManagement || isSrgbProfile(bytes) || isHighDynamicRangeFormat(sourceFormat)) return frameItself(frame);
    ComPtr<IWICBitmapSource> transform = buildTransformToSrgb(factory, frame, profileContext.get());
    return transform ? transform : frameItself(frame);
}

}  // namespace lumora
