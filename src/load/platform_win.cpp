// The Windows imaging platform: WIC decoders from paths and memory.
#include <windows.h>
#include <wincodec.h>
#include <shlwapi.h>

#include "load/colour_win.h"
#include "load/metafile_win.h"
#include "load/platform.h"
#include "load/wic_win.h"
#include "metadata/metadata_win.h"

namespace lumora {

namespace {

// The handle is a shared_ptr<void>, so this cast holds only for handles made by openWicDecoder.
// The pointer is borrowed: no reference is added, and it must not be released or outlive the
// handle.
IWICBitmapDecoder* asDecoder(const PlatformDecoder& d) { return static_cast<IWICBitmapDecoder*>(d.get()); }

// Null stands for every failure alike: no factory, a file that WIC cannot open, or a call that
// succeeds without giving a decoder.
PlatformDecoder openWicDecoder(const std::wstring& path) {
    IWICImagingFactory* factory = wicFactory();
    if (!factory) return nullptr;
    IWICBitmapDecoder* decoder = nullptr;
    if (FAILED(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                                  &decoder)) ||
        !decoder)
        return nullptr;
    // The one reference that the creation returned passes to the shared pointer, whose deleter
    // gives it back through Release when the last copy goes. A plain delete would be wrong for a
    // COM object.
    return PlatformDecoder(decoder, [](void* p) { static_cast<IWICBitmapDecoder*>(p)->Release(); });
}

// A container format that cannot be read counts as neither, so the answer is false.
bool isTiffOrJpeg(const PlatformDecoder& d) {
    GUID container{};
    if (FAILED(asDecoder(d)->GetContainerFormat(&container))) return false;
    return IsEqualGUID(container, GUID_ContainerFormatTiff) || IsEqualGUID(container, GUID_ContainerFormatJpeg);
}

// A decoder over bytes held in memory; the stream is released once the decoder holds it.
ComPtr<IWICBitmapDecoder> decoderOverBytes(const uint8_t* data, size_t size) {
    ComPtr<IWICBitmapDecoder> decoder;
    IWICImagingFactory* factory = wicFactory();
    // The stream's length is a 32-bit UINT. Without this bound the cast below would drop the high
    // bits: a size of 0x100000010 would become 16.
    if (!factory || !data || size > 0xFFFFFFFFu) return decoder;
    ComPtr<IStream> stream(SHCreateMemStream(data, static_cast<UINT>(size)));
    // The result code is not looked at: a failure leaves the decoder empty, and that is what the
    // callers test.
    if (stream) factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.put());
    return decoder;
}

bool embeddedFrameSize(const uint8_t* data, size_t size, uint32_t& width, uint32_t& height) {
    ComPtr<IWICBitmapDecoder> decoder = decoderOverBytes(data, size);
    ComPtr<IWICBitmapFrameDecode> frame;
    UINT w = 0, h = 0;
    // The order matters: each call needs the object that the one before it filled, and the chain
    // stops at the first failure. The outputs are written only after all have succeeded.
    if (!decoder || FAILED(decoder->GetFrame(0, frame.put())) || FAILED(frame->GetSize(&w, &h))) return false;
    width = w;
    height = h;
    return true;
}

void readEmbeddedMetadata(const uint8_t* data, size_t size, LoadedImage& image) {
    ComPtr<IWICBitmapDecoder> decoder = decoderOverBytes(data, size);
    ComPtr<IWICBitmapFrameDecode> frame;
    if (decoder && SUCCEEDED(decoder->GetFrame(0, frame.put()))) readImageMetadata(frame.get(), image);
}

// Opens a decoder of its own for the path and lets it go on return. The frame is declared after
// the decoder, so it is released first.
bool probeFrameSize(const std::wstring& path, uint32_t& width, uint32_t& height) {
    const PlatformDecoder decoder = openWicDecoder(path);
    ComPtr<IWICBitmapFrameDecode> frame;
    UINT w = 0, h = 0;
    if (!decoder || FAILED(asDecoder(decoder)->GetFrame(0, frame.put())) || FAILED(frame->GetSize(&w, &h))) return false;
    width = w;
    height = h;
    return true;
}

void describePicture(ByteView bytes, LoadedImage& image) {
    const ComPtr<IWICBitmapDecoder> decoder = decoderOverBytes(bytes.data(), bytes.size());
    if (!decoder) return;
    IWICBitmapDecoder* d = decoder.get();
    GUID container{};
    // The container and the frame are asked separately: when the format cannot be read, the fields
    // in this block keep their values and the frame is still described.
    if (SUCCEEDED(d->GetContainerFormat(&container))) {
        image.containerFormat = toGuid(container);
        image.decodedByWic = true;
        image.formatName = containerFormatName(container, d);
    }
    ComPtr<IWICBitmapFrameDecode> frame;
    // Returning here keeps the container fields already set, so a picture may end up with a format
    // name but no pixel format or metadata.
    if (FAILED(d->GetFrame(0, frame.put()))) return;
    GUID pixelFormat{};
    if (SUCCEEDED(frame->GetPixelFormat(&pixelFormat))) image.pixelFormatText = pixelFormatDescription(pixelFormat);
    readImageMetadata(frame.get(), image);
}

}  // namespace

const ImagingPlatform& defaultImagingPlatform() {
    // Built once, on the first call; C++ makes that initialisation thread-safe, and later calls
    // return the same table.
    static const ImagingPlatform platform = [] {
        ImagingPlatform p;
        p.openDecoder = openWicDecoder;
        p.isTiffOrJpegContainer = isTiffOrJpeg;
        p.decode = [](const PlatformDecoder& d, bool colorManagement, LoadedImage& image) {
            return decodeWithWic(asDecoder(d), colorManagement, image);
        };
        p.decodeEmbeddedImage = decodeEmbeddedImage;
        p.embeddedFrameSize = embeddedFrameSize;
        p.readEmbeddedMetadata = readEmbeddedMetadata;
        p.probeFrameSize = probeFrameSize;
        p.describePicture = describePicture;
        // The metafile's kind comes from its own header, whatever its extension says.
        p.renderMetafile = [](const std::wstring& path, bool, LoadedImage& image) { return renderMetafile(path, image); };
        return p;
    }();
    return platform;
}

}  // namespace lumora
