/*
 * Decides which ICC profile a decoded WIC frame should be converted from, and turns CMYK frames
 * into BGRA through such a profile. A profile comes from the frame's colour context or, when the
 * frame yields none, from the bytes of the JPEG file, read once and kept in the LoadColour that
 * the frames share. An empty result means the pixels are left as they are. The CMYK path reads the
 * frame's own ink values, so it needs the frame itself and not an RGB copy.
 */
#include "load/colour_win.h"

#include <new>
#include <utility>

#include "colour/icc_profile.h"
#include "core/file_io.h"
#include "decoders/embedded_profile.h"
#include "load/wic_win.h"

namespace lumora {

namespace {

// The frame's embedded ICC profile: exactly one colour context, of the profile type, with at
// least one byte. `none` tells whether the frame reported no colour context at all.
bool readEmbeddedProfile(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame, std::vector<uint8_t>& bytes,
                         bool& none) {
    none = false;
    ComPtr<IWICColorContext> context;
    if (FAILED(factory->CreateColorContext(context.put()))) return false;
    IWICColorContext* contexts[1] = {context.get()};
    UINT count = 0;
    // A failed query counts as no context, so the caller may still turn to the file's profile; the
    // failures further down leave `none` false and rule that out.
    if (FAILED(frame->GetColorContexts(1, contexts, &count)) || count == 0) {
        none = true;
        return false;
    }
    if (count != 1) return false;
    WICColorContextType type = WICColorContextUninitialized;
    if (FAILED(context->GetType(&type)) || type != WICColorContextProfile) return false;
    UINT length = 0;
    // With no buffer the call only reports the length, which sizes the vector for the second call.
    if (FAILED(context->GetProfileBytes(0, nullptr, &length)) || length == 0) return false;
    try {
        bytes.assign(length, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return SUCCEEDED(context->GetProfileBytes(length, bytes.data(), &length));
}

}  // namespace

const std::vector<uint8_t>& LoadColour::fileProfile() {
    if (!fileRead_ && !jpegPath.empty()) {
        // Set before reading, so a file that cannot be read is not tried again for each frame; the
        // profile then stays empty.
        fileRead_ = true;
        std::vector<uint8_t> file;
        if (readWholeFile(jpegPath, kMaxFileBytes, file)) fileProfile_ = jpegIccProfile(ByteView(file));
    }
    return fileProfile_;
}

std::vector<uint8_t> profileToConvert(IWICBitmapFrameDecode* frame, const GUID& sourceFormat, bool colorManagement,
                                      std::wstring* profileDescription, LoadColour* colour) {
    IWICImagingFactory* factory = wicFactory();
    if (!factory) return {};
    std::vector<uint8_t> profile;
    bool none = false;
    if (!readEmbeddedProfile(factory, frame, profile, none)) {
        // A failed second read can leave a sized but unfilled buffer behind.
        profile.clear();
        if (!none || !colour || colour->fileProfile().empty()) return {};
        try {
            profile = colour->fileProfile();
        } catch (const std::bad_alloc&) {
            return {};
        }
    }
    const ByteView bytes(profile.data(), profile.size());
    // Comes before the switch is tested, so the profile is named even when nothing will be
    // converted.
    if (profileDescription) *profileDescription = colorProfileText(bytes);
    if (!colorManagement || isSrgbProfile(bytes) || isHighDynamicRangeFormat(sourceFormat)) return {};
    return profile;
}

bool isCmykFormat(const GUID& format) {
    return IsEqualGUID(format, GUID_WICPixelFormat32bppCMYK) || IsEqualGUID(format, GUID_WICPixelFormat64bppCMYK) ||
           IsEqualGUID(format, GUID_WICPixelFormat40bppCMYKAlpha) ||
           IsEqualGUID(format, GUID_WICPixelFormat80bppCMYKAlpha);
}

bool convertCmykFrame(IWICBitmapFrameDecode* frame, ByteView profile, ColourConverter& converter, Frame& out) {
    IWICImagingFactory* factory = wicFactory();
    UINT w = 0, h = 0;
    GUID format{};
    if (!factory || FAILED(frame->GetSize(&w, &h)) || FAILED(frame->GetPixelFormat(&format))) return false;
    // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits and pass the limit.
    if (w == 0 || h == 0 || static_cast<uint64_t>(w) * h > kMaxFramePixels) return false;
    ComPtr<IWICBitmapSource> source;
    if (IsEqualGUID(format, GUID_WICPixelFormat32bppCMYK)) {
        if (FAILED(frame->QueryInterface(IID_IWICBitmapSource, reinterpret_cast<void**>(source.put())))) return false;
    } else {
        ComPtr<IWICFormatConverter> cmyk;
        if (FAILED(factory->CreateFormatConverter(cmyk.put())) ||
            FAILED(cmyk->Initialize(frame, GUID_WICPixelFormat32bppCMYK, WICBitmapDitherTypeNone, nullptr, 0.0,
                                    WICBitmapPaletteTypeCustom)) ||
            FAILED(cmyk.as(source)))
            return false;
    }
    // Both buffers take four bytes a pixel: 100 x 50 gives 5000 pixels, 20000 bytes each, in rows
    // of 400.
    const size_t count = static_cast<size_t>(w) * h;
    std::vector<uint8_t> values, bgra;
    try {
        values.assign(count * 4, 0);
        bgra.assign(count * 4, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (FAILED(source->CopyPixels(nullptr, w * 4, static_cast<UINT>(values.size()), values.data()))) return false;
    // The decoder hands over CMYK with 0 meaning no ink, Adobe's inverted JPEGs included.
    if (!converter.convertCmyk(profile, values.data(), count, false, bgra.data())) return false;
    // Written only after the last step that can fail.
    out.width = static_cast<int32_t>(w);
    out.height = static_cast<int32_t>(h);
    out.pixels = std::move(bgra);
    return true;
}

}  // namespace lumora
