/*
 * Rewrites a picture, rotated or flipped, in the container it already has. Content that starts as
 * a JPEG goes to the lossless transform unless re-encoding is asked for; the rest is decoded and
 * encoded again frame by frame into a temporary file, which replaces the target only after the
 * encoder's final commit. Pixels are pulled, not pushed: the encoder asks a wrapper around the
 * decoded frame, which reads and transforms that frame on the first request. Metadata, palette and
 * resolution are copied beside the pixels, and a failure to copy them does not stop the save.
 */
#include "save/rewrite_win.h"

#include <cstring>
#include <new>
#include <vector>

#include "core/file_replace.h"
#include "core/view_transform.h"
#include "save/encode_win.h"

namespace lumora {

namespace {

// Packed sizes must divide a byte evenly and larger ones must be whole bytes, so 4, 24 and 64 pass
// while 12 fails. CopyPixels relies on this: a pixel that starts inside a byte can then only be 1,
// 2 or 4 bits wide.
bool transformablePixelSize(UINT bits) {
    return bits == 1 || bits == 2 || bits == 4 || (bits % 8 == 0 && bits >= 8 && bits <= 128);
}

// The flip-rotator over a frame in its own pixel format: the platform's cannot be relied on for
// every transform and pixel size, and display and saving must agree on what each transform does.
// The frame is read and transformed whole on the first request for pixels, so a failing read shows
// up where the encoder asks for them.
class TransformedSource final : public IWICBitmapSource {
public:
    TransformedSource(IWICBitmapSource* source, uint32_t option, const GUID& format, UINT bits, UINT width,
                      UINT height)
        : source_(source), option_(option), format_(format), bits_(bits), width_(width), height_(height) {
        // Keeps the decoded frame alive until the destructor, because its pixels are read long
        // after construction.
        source_->AddRef();
        // The lowest option bit marks a quarter turn, which exchanges the sides: a 300 x 200 frame
        // is reported as 200 x 300.
        const bool turned = (option & 1) != 0;
        outWidth_ = turned ? height : width;
        outHeight_ = turned ? width : height;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, __uuidof(IWICBitmapSource))) {
            *out = static_cast<IWICBitmapSource*>(this);
            // COM requires that a pointer handed out carries its own reference, which the receiver
            // releases.
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because the member no longer exists after the delete.
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    HRESULT STDMETHODCALLTYPE GetSize(UINT* width, UINT* height) override {
        if (!width || !height) return E_INVALIDARG;
        *width = outWidth_;
        *height = outHeight_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* format) override {
        if (!format) return E_INVALIDARG;
        *format = format_;
        return S_OK;
    }
    // The stored resolution, not exchanged for a quarter turn.
    HRESULT STDMETHODCALLTYPE GetResolution(double* dpiX, double* dpiY) override {
        return source_->GetResolution(dpiX, dpiY);
    }
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette* palette) override { return source_->CopyPalette(palette); }

    HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT stride, UINT size, BYTE* buffer) override {
        // A null rectangle means the whole transformed picture. The casts cannot overflow, since
        // transformedSource refuses sides above 0x7FFFFFFF.
        const WICRect whole{0, 0, static_cast<INT>(outWidth_), static_cast<INT>(outHeight_)};
        const WICRect& r = rect ? *rect : whole;
        // The sums are made in 64 bits so that a large offset plus a large width cannot wrap round
        // and pass the check.
        if (!buffer || r.X < 0 || r.Y < 0 || r.Width < 0 || r.Height < 0 ||
            static_cast<int64_t>(r.X) + r.Width > static_cast<int64_t>(outWidth_) ||
            static_cast<int64_t>(r.Y) + r.Height > static_cast<int64_t>(outHeight_))
            return E_INVALIDARG;
        // An empty area succeeds without the frame being decoded.
        if (r.Width == 0 || r.Height == 0) return S_OK;
        const size_t rowOut = rowBytes(r.Width, bits_);
        if (stride < rowOut) return E_INVALIDARG;
        // The last row needs no padding after it: 3 rows of 5 bytes at stride 8 need 2 * 8 + 5 =
        // 21 bytes, not 24.
        if (static_cast<uint64_t>(stride) * static_cast<uint64_t>(r.Height - 1) + rowOut > size)
            return WINCODEC_ERR_INSUFFICIENTBUFFER;
        // Runs only after the arguments have passed, so a bad request never costs a decode.
        const HRESULT hr = prepare();
        if (FAILED(hr)) return hr;
        const size_t stored = rowBytes(outWidth_, bits_);
        for (INT y = 0; y < r.Height; ++y) {
            const uint8_t* row = pixels_.data() + static_cast<size_t>(r.Y + y) * stored;
            BYTE* to = buffer + static_cast<size_t>(y) * stride;
            // The rectangle is in transformed coordinates. At 4 bits per pixel, X = 2 gives bit 8
            // and a plain copy from byte 1, while X = 1 gives bit 4 and takes the slow path below.
            const uint64_t firstBit = static_cast<uint64_t>(r.X) * bits_;
            if (firstBit % 8 == 0) {
                std::memcpy(to, row + firstBit / 8, rowOut);
                continue;
            }
            // Packed pixels that start inside a byte: moved one by one.
            const unsigned perByte = 8 / bits_, mask = (1u << bits_) - 1;
            // The loop merges pixels in with OR, so the row must start out as zeros.
            std::memset(to, 0, rowOut);
            for (INT x = 0; x < r.Width; ++x) {
                const unsigned from = static_cast<unsigned>(r.X + x);
                // The leftmost pixel sits in the highest bits. With 1-bit pixels and X = 3, the
                // first pixel is shifted down by 7 - 3 = 4 and then stored at shift 7, the top bit
                // of the output byte.
                const unsigned value = (row[from / perByte] >> ((perByte - 1 - from % perByte) * bits_)) & mask;
                to[x / perByte] |= static_cast<BYTE>(value << ((perByte - 1 - x % perByte) * bits_));
            }
        }
        return S_OK;
    }

private:
    // Private, so the object can be neither placed on the stack nor deleted from outside; it goes
    // only through Release.
    ~TransformedSource() { source_->Release(); }

    HRESULT prepare() {
        if (ready_) return S_OK;
        const uint64_t sourceStride = rowBytes(width_, bits_);
        const uint64_t sourceBytes = sourceStride * height_;
        const uint64_t outBytes = static_cast<uint64_t>(rowBytes(outWidth_, bits_)) * outHeight_;
        // The source's CopyPixels takes the buffer size as a 32-bit UINT, so a larger frame cannot
        // be requested in one call.
        if (sourceBytes > 0xFFFFFFFFu) return E_OUTOFMEMORY;
        std::vector<uint8_t> original;
        // An exception must not cross the COM boundary to the encoder, so a failed allocation
        // becomes an HRESULT.
        try {
            original.resize(static_cast<size_t>(sourceBytes));
            pixels_.resize(static_cast<size_t>(outBytes));
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        HRESULT hr = source_->CopyPixels(nullptr, static_cast<UINT>(sourceStride), static_cast<UINT>(sourceBytes),
                                         original.data());
        if (FAILED(hr)) return hr;
        int32_t w = 0, h = 0;
        if (!flipRotateRows(original.data(), static_cast<size_t>(sourceStride), static_cast<int32_t>(width_),
                            static_cast<int32_t>(height_), bits_, option_, pixels_.data(),
                            rowBytes(outWidth_, bits_), w, h))
            return E_FAIL;
        // Set only after full success: later requests are served from pixels_, while a failed read
        // is attempted again on the next request.
        ready_ = true;
        return S_OK;
    }

    // Starts at one for the creator, whose ComPtr takes that reference over without adding
    // another.
    LONG references_ = 1;
    IWICBitmapSource* source_;
    uint32_t option_;
    GUID format_;
    UINT bits_, width_, height_, outWidth_ = 0, outHeight_ = 0;
    bool ready_ = false;
    std::vector<uint8_t> pixels_;  // the transformed picture, rows without padding
};

// Every metadata block of the decoded frame into the new one; without them the frame simply has none.
void copyMetadataBlocks(IWICBitmapFrameDecode* decoded, IWICBitmapFrameEncode* frame) {
    ComPtr<IWICMetadataBlockReader> reader;
    ComPtr<IWICMetadataBlockWriter> writer;
    ComPtr<IWICBitmapFrameDecode> from(decoded);
    // The ComPtr releases the borrowed pointer when it goes, so this reference balances that; the
    // same holds for the frame below.
    decoded->AddRef();
    ComPtr<IWICBitmapFrameEncode> to(frame);
    frame->AddRef();
    if (SUCCEEDED(from.as(reader)) && SUCCEEDED(to.as(writer))) writer->InitializeFromBlockReader(reader.get());
}

void resetOrientationTag(IWICBitmapFrameEncode* frame, const wchar_t* path) {
    ComPtr<IWICMetadataQueryWriter> writer;
    if (FAILED(frame->GetMetadataQueryWriter(writer.put())) || !writer) return;
    PROPVARIANT value;
    PropVariantInit(&value);
    // The orientation tag is a 16-bit unsigned value, and 1 means "show as stored". The variant
    // owns no memory, so it needs no clearing.
    value.vt = VT_UI2;
    value.uiVal = 1;
    writer->SetMetadataByName(path, &value);
}

void copyPalette(IWICImagingFactory* factory, IWICBitmapFrameDecode* decoded, IWICBitmapFrameEncode* frame) {
    ComPtr<IWICPalette> palette;
    UINT colours = 0;
    // A frame without a palette fails at CopyPalette and is left alone.
    if (SUCCEEDED(factory->CreatePalette(palette.put())) && SUCCEEDED(decoded->CopyPalette(palette.get())) &&
        SUCCEEDED(palette->GetColorCount(&colours)) && colours >= 1)
        frame->SetPalette(palette.get());
}

// Decoder, encoder and stream live only inside this call, so no handle on the source or the
// temporary file is left once it returns. `begun` tells the caller that a temporary file may exist.
bool reencode(IWICImagingFactory* factory, const std::wstring& source, const std::wstring& temporary,
              ViewTransform viewTransform, bool resetOrientation, std::wstring& error, bool& begun) {
    ComPtr<IWICBitmapDecoder> decoder;
    HRESULT hr = factory->CreateDecoderFromFilename(source.c_str(), nullptr, GENERIC_READ,
                                                    WICDecodeMetadataCacheOnDemand, decoder.put());
    GUID container{};
    // The encoder is later created from this GUID, which is what keeps the output in the source's
    // container.
    if (SUCCEEDED(hr)) hr = decoder->GetContainerFormat(&container);
    if (FAILED(hr)) {
        error = hresultText(kTextCannotOpenSource, hr);
        return false;
    }
    const bool jpeg = IsEqualGUID(container, GUID_ContainerFormatJpeg);
    const bool tiff = IsEqualGUID(container, GUID_ContainerFormatTiff);
    UINT count = 0;
    // An unreadable count is treated as zero and refused below. Several frames are accepted for
    // TIFF only, and the refusal comes before a temporary file is created.
    if (FAILED(decoder->GetFrameCount(&count))) count = 0;
    if (count == 0 || (count > 1 && !tiff)) {
        error = kTextMultiFrame;
        return false;
    }

    // Set before the stream is created, so every failure from here on makes the caller remove the
    // temporary file.
    begun = true;
    // The stream is declared first so that it goes last: an encoder released before its Commit may
    // still write to it (Wine's TIFF encoder does, without holding a reference).
    ComPtr<IWICStream> stream;
    ComPtr<IWICBitmapEncoder> encoder;
    hr = factory->CreateEncoder(container, nullptr, encoder.put());
    if (FAILED(hr)) {
        error = hresultText(kTextNoEncoder, hr);
        return false;
    }
    hr = factory->CreateStream(stream.put());
    if (SUCCEEDED(hr)) hr = stream->InitializeFromFilename(temporary.c_str(), GENERIC_WRITE);
    if (FAILED(hr)) {
        error = hresultText(kTextCannotCreateTemporary, hr);
        return false;
    }
    hr = encoder->Initialize(stream.get(), WICBitmapEncoderNoCache);
    if (FAILED(hr)) {
        error = hresultText(kTextEncoderInitFailed, hr);
        return false;
    }

    // JPEG keeps the tag directory inside its APP1 segment, whereas TIFF has it at the root.
    const wchar_t* orientationPath = jpeg ? L"/app1/ifd/{ushort=274}" : L"/ifd/{ushort=274}";
    for (UINT i = 0; i < count; ++i) {
        ComPtr<IWICBitmapFrameDecode> decoded;
        hr = decoder->GetFrame(i, decoded.put());
        if (FAILED(hr)) {
            error = hresultText(kTextCannotReadFrame, hr);
            return false;
        }
        ComPtr<IWICBitmapFrameEncode> frame;
        ComPtr<IPropertyBag2> bag;
        hr = encoder->CreateNewFrame(frame.put(), bag.put());
        if (FAILED(hr)) {
            error = hresultText(kTextCannotCreateFrame, hr);
            return false;
        }
        // The options must be in the bag before Initialize, which reads them from it.
        writeEncoderOptions(bag.get(), jpeg, kRewriteJpegQuality, tiff);
        hr = frame->Initialize(bag.get());
        if (FAILED(hr)) {
            error = hresultText(kTextFrameInitFailed, hr);
            return false;
        }
        copyMetadataBlocks(decoded.get(), frame.get());
        // Has to follow the block copy, which brings along the source's old orientation; viewers
        // would otherwise turn the already turned pixels again.
        if (resetOrientation) resetOrientationTag(frame.get(), orientationPath);
        double dpiX = 96.0, dpiY = 96.0;
        double x = 0.0, y = 0.0;
        if (SUCCEEDED(decoded->GetResolution(&x, &y))) {
            dpiX = x;
            dpiY = y;
        }
        const ComPtr<IWICBitmapSource> pixels = transformedSource(decoded.get(), viewTransform);
        if (!pixels) {
            error = kTextCannotTransform;
            return false;
        }
        frame->SetResolution(dpiX, dpiY);
        copyPalette(factory, decoded.get(), frame.get());
        // No size or pixel format was set on the frame, so WriteSource takes both from the source,
        // including the exchanged sides of a quarter turn. Read and transform errors surface here.
        hr = frame->WriteSource(pixels.get(), nullptr);
        if (FAILED(hr)) {
            error = hresultText(kTextEncodingFailed, hr);
            return false;
        }
        // Each frame is committed before the next is created, and all of them before the encoder's
        // own commit.
        hr = frame->Commit();
        if (FAILED(hr)) {
            error = hresultText(kTextFrameCommitFailed, hr);
            return false;
        }
    }
    hr = encoder->Commit();
    if (FAILED(hr)) {
        error = hresultText(kTextCommitFailed, hr);
        return false;
    }
    return true;
}

}  // namespace

ComPtr<IWICBitmapSource> transformedSource(IWICBitmapSource* frame, ViewTransform viewTransform) {
    const uint32_t option = flipRotateOption(viewTransform);
    if (option == 0) {
        // The returned ComPtr will release the frame, so the caller's own reference has to be
        // matched by a second one.
        frame->AddRef();
        return ComPtr<IWICBitmapSource>(frame);
    }
    GUID format{};
    UINT bits = 0, width = 0, height = 0;
    if (FAILED(frame->GetPixelFormat(&format)) || FAILED(frame->GetSize(&width, &height)) || width == 0 ||
        height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        return {};
    IWICImagingFactory* factory = savingFactory();
    ComPtr<IWICComponentInfo> info;
    ComPtr<IWICPixelFormatInfo> formatInfo;
    if (!factory || FAILED(factory->CreateComponentInfo(format, info.put())) || FAILED(info.as(formatInfo)) ||
        FAILED(formatInfo->GetBitsPerPixel(&bits)) || !transformablePixelSize(bits))
        return {};
    // A failed allocation yields a null pointer, which callers handle like an unsupported pixel
    // format.
    return ComPtr<IWICBitmapSource>(new (std::nothrow) TransformedSource(frame, option, format, bits, width, height));
}

bool rewriteInOwnFormat(const std::wstring& source, const std::wstring& target, ViewTransform viewTransform,
                        bool resetOrientation, int32_t mode, std::wstring& error, JpegEdgeInfo* edge) {
    // The content decides, not the extension or the decoder that loaded the file.
    if (mode != kRewriteReencode && startsAsJpeg(source)) {
        return rewriteJpegLossless(source, target, viewTransform, mode == kRewriteTrim, edge, error);
    }
    IWICImagingFactory* factory = savingFactory();
    if (!factory) {
        error = hresultText(kTextCannotOpenSource, E_FAIL);
        return false;
    }
    const std::wstring temporary = temporaryPathFor(target);
    bool begun = false;
    if (!reencode(factory, source, temporary, viewTransform, resetOrientation, error, begun)) {
        // A failure before this flag is set, such as an unreadable source, has created nothing to
        // remove.
        if (begun) {
            uint32_t ignored = 0;
            fileOperations().remove(temporary, ignored);
        }
        return false;
    }
    // Reached only once reencode has returned and released its handles; an open one on the source
    // could block the replacement when source and target are the same file.
    return replaceWithTemporary(temporary, target, error);
}

}  // namespace lumora
