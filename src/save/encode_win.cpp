/*
 * Encodes one frame to a temporary file and then puts that file in the target's place.
 * encodeFrameToFile checks and turns the pixels, leaves PNG to writePngFile, and for JPEG, BMP and
 * TIFF builds a WIC source, opens an Output, writes and commits it. The WIC objects must be
 * released before the temporary file is removed or moved. The cancel flag is looked at between the
 * steps, last before the encoder's commit.
 */
#include "save/encode_win.h"


#include <algorithm>
#include <new>
#include <vector>

#include "core/handles_win.h"
#include "core/file_replace.h"
#include "core/text.h"
#include "core/view_transform.h"
#include "load/wic_win.h"
#include "save/save_texts.h"

namespace lumora {

namespace {

// A plain pointer that holds no reference, so whoever sets it keeps the factory alive until it is
// set back to null. Being per thread, it leaves the factory of other threads alone.
thread_local IWICImagingFactory* t_savingFactory = nullptr;

const GUID& containerFor(int32_t format) {
    switch (format) {
        case kJpeg: return GUID_ContainerFormatJpeg;
        case kBmp: return GUID_ContainerFormatBmp;
        case kTiff: return GUID_ContainerFormatTiff;
        default: return GUID_ContainerFormatPng;
    }
}

// An encoder with one new frame, writing to the temporary file.
struct Output {
    ComPtr<IWICStream> stream;
    ComPtr<IWICBitmapEncoder> encoder;
    ComPtr<IWICBitmapFrameEncode> frame;
    ComPtr<IPropertyBag2> bag;

    // The objects that write through the stream go before the stream itself. Calling it twice does
    // no harm, as the members are then empty.
    void release() {
        frame.reset();
        bag.reset();
        encoder.reset();
        stream.reset();  // closes the file
    }
};

// Each step runs only if the one before succeeded, and the first failure is returned. The file may
// already exist by then, so the caller has to release the output and remove the file on failure
// too.
HRESULT openOutput(IWICImagingFactory* factory, const GUID& container, const std::wstring& temporary, Output& out) {
    out.release();
    HRESULT hr = factory->CreateEncoder(container, nullptr, out.encoder.put());
    if (SUCCEEDED(hr)) hr = factory->CreateStream(out.stream.put());
    if (SUCCEEDED(hr)) hr = out.stream->InitializeFromFilename(temporary.c_str(), GENERIC_WRITE);
    if (SUCCEEDED(hr)) hr = out.encoder->Initialize(out.stream.get(), WICBitmapEncoderNoCache);
    if (SUCCEEDED(hr)) hr = out.encoder->CreateNewFrame(out.frame.put(), out.bag.put());
    return hr;
}

// The result is dropped on purpose: the file may not have been created, and the caller already has
// its own error to report.
void removeTemporary(const std::wstring& temporary) {
    uint32_t ignored = 0;
    fileOperations().remove(temporary, ignored);
}

}  // namespace

IWICImagingFactory* savingFactory() { return t_savingFactory ? t_savingFactory : wicFactory(); }

void setSavingFactory(IWICImagingFactory* factory) { t_savingFactory = factory; }

std::wstring hresultText(const wchar_t* message, HRESULT hr) {
    return formatWide(L"%ls (0x%08X)", message, static_cast<unsigned>(hr));
}

// The casts drop const because the COM signatures take plain pointers; the name and the value are
// only input here.
HRESULT writeEncoderOption(IPropertyBag2* bag, const wchar_t* name, const VARIANT& value) {
    PROPBAG2 option{};
    option.pstrName = const_cast<LPOLESTR>(name);
    return bag->Write(1, &option, const_cast<VARIANT*>(&value));
}

// The variant type must be the one WIC defines for the option: a float for the JPEG quality, a
// byte for the TIFF method. Neither owns memory, so the variant needs no clearing. For BMP the bag
// is left as it is.
void writeEncoderOptions(IPropertyBag2* bag, bool jpeg, float jpegQuality, bool tiff) {
    VARIANT option;
    VariantInit(&option);
    if (jpeg) {
        option.vt = VT_R4;
        option.fltVal = jpegQuality;
        writeEncoderOption(bag, L"ImageQuality", option);
    } else if (tiff) {
        option.vt = VT_UI1;
        option.bVal = kTiffDeflate;
        writeEncoderOption(bag, L"TiffCompressionMethod", option);
    }
}

bool encodeFrameToFile(const Frame& frame, ViewTransform viewTransform, const std::wstring& target, int32_t format,
                       std::wstring& error, const EncodeControl& control) {
    // Sets the error text itself, so a caller has only to return false. Without a flag it reports
    // false each time.
    const auto stopped = [&control, &error] {
        if (!control.cancel || !control.cancel->load()) return false;
        error = kCancelled;
        return true;
    };
    if (stopped()) return false;
    // The frame itself when the view leaves it in place, a turned copy otherwise.
    const bool valid = frame.width >= 1 && frame.height >= 1 &&
                       frame.pixels.size() == static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height) * 4;
    const bool turns = viewTransform != ViewTransform::Identity;
    Frame turned;
    // The size check comes first, so a malformed frame never reaches the transform. The strides
    // and buffer sizes further down rely on it: a 2 x 3 frame must hold exactly 24 bytes.
    if (!valid || (turns && !applyViewTransform(frame, viewTransform, turned))) {
        error = kTextCannotTransform;
        return false;
    }
    const Frame& transformed = turns ? turned : frame;
    const bool jpeg = format == kJpeg;
    // Code 0 and unknown codes end here as PNG. The PNG writer gets the cancel flag, as none of
    // the checks below apply to it.
    if (!jpeg && format != kBmp && format != kTiff) return writePngFile(transformed, target, control.png, error, control.cancel);
    if (stopped()) return false;

    IWICImagingFactory* factory = savingFactory();
    if (!factory) {
        error = hresultText(kTextOutOfMemory, E_FAIL);
        return false;
    }
    const UINT width = static_cast<UINT>(transformed.width);
    const UINT height = static_cast<UINT>(transformed.height);

    // The pixels as the format needs them: flattened onto white for JPEG, straight alpha otherwise.
    std::vector<uint8_t> flattened;
    ComPtr<IWICBitmap> bitmap;
    ComPtr<IWICBitmapSource> source;
    HRESULT hr = S_OK;
    if (jpeg) {
        try {
            flattened = flattenOntoWhite(transformed);
        } catch (const std::bad_alloc&) {
            error = hresultText(kTextOutOfMemory, E_OUTOFMEMORY);
            return false;
        }
        // The stride is width x 3 because flattenOntoWhite leaves no padding between rows.
        hr = factory->CreateBitmapFromMemory(width, height, GUID_WICPixelFormat24bppBGR, width * 3,
                                             static_cast<UINT>(flattened.size()), flattened.data(), bitmap.put());
    } else {
        // The pixels are declared as premultiplied, which is what they are; the converter below
        // can then divide the alpha out correctly.
        hr = factory->CreateBitmapFromMemory(width, height, GUID_WICPixelFormat32bppPBGRA, width * 4,
                                             static_cast<UINT>(transformed.pixels.size()),
                                             const_cast<BYTE*>(transformed.pixels.data()), bitmap.put());
    }
    if (FAILED(hr)) {
        error = hresultText(kTextOutOfMemory, hr);
        return false;
    }
    if (jpeg) {
        // The flattened bitmap is opaque and already in its final layout, so it needs no
        // converter.
        hr = bitmap.as(source);
    } else {
        ComPtr<IWICFormatConverter> converter;
        // A WIC converter works on demand: the pixels are converted when WriteSource pulls them,
        // so a failure there shows up as an encoding error.
        hr = factory->CreateFormatConverter(converter.put());
        if (SUCCEEDED(hr)) {
            hr = converter->Initialize(bitmap.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr,
                                       0.0, WICBitmapPaletteTypeCustom);
        }
        if (FAILED(hr)) {
            error = hresultText(kTextPixelConversionFailed, hr);
            return false;
        }
        source = ComPtr<IWICBitmapSource>(converter.detach());
    }
    if (stopped()) return false;

    const std::wstring temporary = temporaryPathFor(target);
    Output out;
    hr = openOutput(factory, containerFor(format), temporary, out);
    if (FAILED(hr)) {
        out.release();
        removeTemporary(temporary);
        error = hresultText(kTextCannotCreateOutput, hr);
        return false;
    }
    // The options go into the bag before the frame's Initialize, which reads them; later changes
    // would have no effect.
    writeEncoderOptions(out.bag.get(), jpeg, kEncodeJpegQuality, format == kTiff);
    hr = out.frame->Initialize(out.bag.get());
    if (SUCCEEDED(hr)) hr = out.frame->WriteSource(source.get(), nullptr);
    if (SUCCEEDED(hr)) hr = out.frame->Commit();
    // The last moment a cancel leaves the target as it was without undoing anything.
    const bool cancelledNow = SUCCEEDED(hr) && stopped();
    if (SUCCEEDED(hr) && !cancelledNow) hr = out.encoder->Commit();
    // A cancel leaves hr successful, so the text set by stopped() is not overwritten here. In the
    // same way, stopped() is not asked after a failure, which keeps the failure's own text.
    if (FAILED(hr)) error = hresultText(kTextEncodingFailed, hr);
    const bool written = SUCCEEDED(hr) && !cancelledNow;
    // Closes the file before it is removed or moved, since an open handle can block both on
    // Windows. After a cancel the encoder is let go without its commit.
    out.release();
    source.reset();
    bitmap.reset();
    if (!written) {
        removeTemporary(temporary);
        return false;
    }
    // The target is first touched here, once the encoder has committed and the file is closed.
    return replaceWithTemporary(temporary, target, error);
}

}  // namespace lumora
