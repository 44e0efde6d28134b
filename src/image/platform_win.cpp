// The Windows imaging platform: WIC decoders from paths and memory.
#include <windows.h>
#include <wincodec.h>

#include "image/platform.h"
#include "image/stb.h"
#include "image/wic_win.h"

namespace lumora {

// Stands outside the unnamed namespace so that other files can link to it; the table below
// installs decodeEmbeddedImage for embedded images instead.
bool decodeEmbeddedWithStb(const uint8_t* data, size_t size, Frame& frame) {
    return decodeStbGeneral(data, size, frame);
}

namespace {

// The cast is unchecked, so the handle must hold a WIC decoder. The returned pointer is borrowed:
// no reference is added, and the handle must outlive its use.
IWICBitmapDecoder* asDecoder(const PlatformDecoder& d) { return static_cast<IWICBitmapDecoder*>(d.get()); }

PlatformDecoder openWicDecoder(const std::wstring& path) {
    IWICImagingFactory* factory = wicFactory();
    if (!factory) return nullptr;
    IWICBitmapDecoder* decoder = nullptr;
    if (FAILED(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                                  &decoder)) ||
        !decoder)
        return nullptr;
    // The handle takes over the reference the factory returned, and its deleter gives it back
    // through Release, so callers must not release the decoder themselves.
    return PlatformDecoder(decoder, [](void* p) { static_cast<IWICBitmapDecoder*>(p)->Release(); });
}

bool isTiffOrJpeg(const PlatformDecoder& d) {
    GUID container{};
    if (FAILED(asDecoder(d)->GetContainerFormat(&container))) return false;
    return IsEqualGUID(container, GUID_ContainerFormatTiff) || IsEqualGUID(container, GUID_ContainerFormatJpeg);
}

}  // namespace

const ImagingPlatform& defaultImagingPlatform() {
    // The table is built once, on the first call, and later calls return the same object.
    static const ImagingPlatform platform = [] {
        ImagingPlatform p;
        p.openDecoder = openWicDecoder;
        p.isTiffOrJpegContainer = isTiffOrJpeg;
        p.decode = [](const PlatformDecoder& d, bool colorManagement, LoadedImage& image) {
            return decodeWithWic(asDecoder(d), colorManagement, image);
        };
        p.decodeEmbeddedImage = decodeEmbeddedImage;
        return p;
    }();
    return platform;
}

}  // namespace lumora
