// A WIC frame decode for tests that fake part of a decoder: it lives on the test's stack and
// forwards every call to real objects unless a test overrides it. Pixels come from a bitmap
// source; metadata, colour contexts and the thumbnail from a real frame when one is given (a
// frame without them otherwise).
#pragma once

#include <windows.h>
#include <wincodec.h>

#include <atomic>

namespace lumora::test {

class ForwardingFrame : public IWICBitmapFrameDecode {
public:
    explicit ForwardingFrame(IWICBitmapSource* pixels, IWICBitmapFrameDecode* frame = nullptr)
        : pixels_(pixels), frame_(frame) {}
    virtual ~ForwardingFrame() = default;
    ForwardingFrame(const ForwardingFrame&) = delete;
    ForwardingFrame& operator=(const ForwardingFrame&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(IWICBitmapSource)) ||
            IsEqualIID(iid, __uuidof(IWICBitmapFrameDecode))) {
            *out = static_cast<IWICBitmapFrameDecode*>(this);
        } else if (!(*out = otherInterface(iid))) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs_; }  // the test's stack frees it

    HRESULT STDMETHODCALLTYPE GetSize(UINT* w, UINT* h) override { return pixels_->GetSize(w, h); }
    HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* f) override { return pixels_->GetPixelFormat(f); }
    HRESULT STDMETHODCALLTYPE GetResolution(double* x, double* y) override { return pixels_->GetResolution(x, y); }
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette* p) override { return pixels_->CopyPalette(p); }
    HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* r, UINT stride, UINT size, BYTE* buffer) override {
        return pixels_->CopyPixels(r, stride, size, buffer);
    }
    HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** reader) override {
        return frame_ ? frame_->GetMetadataQueryReader(reader) : WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT STDMETHODCALLTYPE GetColorContexts(UINT count, IWICColorContext** contexts, UINT* actual) override {
        if (frame_) return frame_->GetColorContexts(count, contexts, actual);
        if (actual) *actual = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** thumbnail) override {
        return frame_ ? frame_->GetThumbnail(thumbnail) : WINCODEC_ERR_CODECNOTHUMBNAIL;
    }

    ULONG references() const { return refs_; }

protected:
    // Another interface the fake answers for (AddRef is done by QueryInterface); null for none.
    virtual void* otherInterface(REFIID) { return nullptr; }

private:
    IWICBitmapSource* pixels_;
    IWICBitmapFrameDecode* frame_;
    std::atomic<ULONG> refs_{1};
};

}  // namespace lumora::test
