// A WIC imaging factory for the save-path tests: it hands out the platform's decoders and encoders
// wrapped, so a test sees every call the save paths make, with the values they pass, and can make
// any one call fail with a chosen result. Everything not wrapped goes to the platform untouched.
#pragma once

#include <windows.h>
#include <wincodec.h>
#include <wincodecsdk.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/text.h"
#include "load/wic_win.h"
#include "save/encode_win.h"

namespace lumora::test {

// Shared state of all the wrappers: each holds a reference to one log, writes its calls and values
// here and asks enter() whether to go on. Nothing is locked, so recorded calls must not arrive
// from two threads at once, and the log has to outlive every wrapper that refers to it.
struct EncodingLog {
    // Call names in order ("CreateEncoder", "Frame.WriteSource", ...); a failed call gets " failed".
    std::vector<std::string> calls;
    // Makes occurrence `occurrence` (1 = the first) of the call `name` fail with `result`.
    void fail(const std::string& name, HRESULT result, int occurrence = 1) {
        // `result` has to be a failing HRESULT. The callers test it with FAILED, so a success code
        // would be logged as " failed" and yet still be passed through to the platform.
        failures_.push_back({name, occurrence, result});
    }

    // What the calls carried.
    std::vector<std::string> options;          // "ImageQuality VT_R4 0.92" written into a bag
    // Horizontal and vertical values as given to Frame.SetResolution. They are stored before the
    // call is made, so a call that is made to fail still leaves its pair here.
    std::vector<std::pair<double, double>> resolutions;
    // One entry per Frame.SetPalette call, empty when the palette was null or gave no colour
    // count, so the index matches the order of those calls.
    std::vector<std::vector<WICColor>> palettes;  // handed to a frame
    std::vector<std::string> metadataWrites;   // "/ifd/{ushort=274} VT_UI2 1"
    std::vector<GUID> containers;              // of each encoder created

    // Compares whole entries, so a call made to fail is not counted under its plain name: after
    // one good and one failed "Frame.Commit", count("Frame.Commit") is 1 and count("Frame.Commit
    // failed") is 1.
    size_t count(const std::string& name) const {
        size_t n = 0;
        for (const auto& c : calls) n += c == name;
        return n;
    }
    // The calls from the first occurrence of `from` on, joined with spaces.
    std::string sequence(const std::string& from = std::string()) const {
        // With calls {"CreateEncoder", "Frame.Commit", "Encoder.Commit"}, sequence("Frame.Commit")
        // gives "Frame.Commit Encoder.Commit". An empty `from` gives the whole list, and a `from`
        // that was not recorded gives an empty string.
        std::string out;
        bool on = from.empty();
        for (const auto& c : calls) {
            // Latches: once the start has been met, every later entry is taken, whatever its name.
            on = on || c == from;
            if (on) out += (out.empty() ? "" : " ") + c;
        }
        return out;
    }

    // Records a call; returns the failure to report instead of calling through, or S_OK.
    HRESULT enter(const std::string& name) {
        // Recorded before the call goes through, so the list shows the order in which calls were
        // started. A failure that comes from the platform itself leaves the plain name, without "
        // failed".
        calls.push_back(name);
        // Counts from the first call this log saw, not from the moment fail() was called. With
        // fail("Frame.WriteSource", hr, 2) the first WriteSource passes, the second returns hr and
        // the third passes again.
        const int occurrence = ++seen_[name];
        for (const Failure& f : failures_) {
            if (f.name == name && f.occurrence == occurrence) {
                // Only the listed entry gets the suffix; seen_ keeps counting under the plain
                // name, so later occurrences are still numbered correctly.
                calls.back() += " failed";
                return f.result;
            }
        }
        return S_OK;
    }

private:
    struct Failure {
        std::string name;
        int occurrence;
        HRESULT result;
    };
    // Entries stay after they have fired. Each can match only once, because the count in seen_ for
    // its name only grows. If two entries ask for the same occurrence, the one added first wins.
    std::vector<Failure> failures_;
    // Calls so far per plain name; a name not met before starts at 0 through operator[], which
    // makes its first occurrence 1.
    std::map<std::string, int> seen_;
};

// Gives the type and value in the form that the tests compare, for example "VT_UI2 1". Floats are
// rounded to two decimals, so a quality of 0.92f, which has no exact binary form, still reads
// "VT_R4 0.92".
inline std::string describeVariant(const VARIANT& v) {
    char text[64] = "";
    switch (v.vt) {
        case VT_R4: std::snprintf(text, sizeof text, "VT_R4 %.2f", v.fltVal); break;
        case VT_UI1: std::snprintf(text, sizeof text, "VT_UI1 %u", v.bVal); break;
        case VT_UI2: std::snprintf(text, sizeof text, "VT_UI2 %u", v.uiVal); break;
        // Other types show only their number and no value, since reading a union member that does
        // not belong to the type would print nonsense.
        default: std::snprintf(text, sizeof text, "vt %u", v.vt); break;
    }
    return text;
}

// Reference counting and the interface's own identity; the wrapped object is released with it.
template <class I>
class Wrapped : public I {
public:
    // Takes over the caller's reference to `inner` without an AddRef; the destructor gives it
    // back. That suits pointers just returned by a platform call, where the wrapper takes the
    // place of the original in the out parameter. A borrowed pointer needs an AddRef of its own
    // first.
    Wrapped(I* inner, EncodingLog& log) : inner_(inner), log_(log) {}
    // A copy would share inner_ and release it a second time.
    Wrapped(const Wrapped&) = delete;
    Wrapped& operator=(const Wrapped&) = delete;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        // Answering these two with the wrapper keeps a caller that queries for the same interface
        // inside the recording; passing them on would hand back the platform's object, whose calls
        // go unseen.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, __uuidof(I))) {
            *out = static_cast<I*>(this);
            // The pointer handed out is a new reference, which the caller must release.
            this->AddRef();
            return S_OK;
        }
        return queryOther(iid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because the object, references_ included, is gone after
        // `delete this`.
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

protected:
    // Protected, so that outside code has to end an object's life through Release. Virtual,
    // because Release deletes through this base class and the derived part has to be destroyed
    // too.
    virtual ~Wrapped() { inner_->Release(); }
    virtual HRESULT queryOther(REFIID iid, void** out) { return inner_->QueryInterface(iid, out); }
    I* inner_;
    EncodingLog& log_;

private:
    // Starts at 1: whoever creates the wrapper owns that first reference, so no AddRef follows a
    // `new`.
    LONG references_ = 1;
};

// Calls `name` through unless the log fails it.
#define LUMORA_FORWARD(name, call)          \
    do {                                    \
        const HRESULT hr_ = log_.enter(name); \
        if (FAILED(hr_)) return hr_;        \
        return call;                        \
    } while (0)

// Stands in for the encoder options bag that comes with a new frame. Only Write is recorded.
class WrappedBag final : public Wrapped<IPropertyBag2> {
public:
    using Wrapped::Wrapped;
    // Lets WrappedFrame::Initialize swap the wrapper for the real bag. No reference is added, so
    // the pointer is good only while this wrapper lives.
    IPropertyBag2* innerBag() const { return inner_; }
    HRESULT STDMETHODCALLTYPE Read(ULONG n, PROPBAG2* bag, IErrorLog* log, VARIANT* values, HRESULT* errors) override {
        return inner_->Read(n, bag, log, values, errors);
    }
    HRESULT STDMETHODCALLTYPE Write(ULONG n, PROPBAG2* bag, VARIANT* values) override {
        // One text per property, but a single "Bag.Write" in the call list however many properties
        // are written at once. The texts are added first, so they are there even when the write is
        // made to fail.
        for (ULONG i = 0; i < n; ++i) log_.options.push_back(toUtf8(bag[i].pstrName) + " " + describeVariant(values[i]));
        LUMORA_FORWARD("Bag.Write", inner_->Write(n, bag, values));
    }
    HRESULT STDMETHODCALLTYPE CountProperties(ULONG* n) override { return inner_->CountProperties(n); }
    HRESULT STDMETHODCALLTYPE GetPropertyInfo(ULONG first, ULONG n, PROPBAG2* bag, ULONG* got) override {
        return inner_->GetPropertyInfo(first, n, bag, got);
    }
    HRESULT STDMETHODCALLTYPE LoadObject(LPCOLESTR name, DWORD hint, IUnknown* object, IErrorLog* log) override {
        return inner_->LoadObject(name, hint, object, log);
    }
};

// Reached through WrappedFrame::GetMetadataQueryWriter. Reads, removals and enumeration pass
// through without a trace; only the values set are recorded.
class WrappedQueryWriter final : public Wrapped<IWICMetadataQueryWriter> {
public:
    using Wrapped::Wrapped;
    HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID* format) override { return inner_->GetContainerFormat(format); }
    HRESULT STDMETHODCALLTYPE GetLocation(UINT n, WCHAR* text, UINT* length) override {
        return inner_->GetLocation(n, text, length);
    }
    HRESULT STDMETHODCALLTYPE GetMetadataByName(LPCWSTR name, PROPVARIANT* value) override {
        return inner_->GetMetadataByName(name, value);
    }
    HRESULT STDMETHODCALLTYPE GetEnumerator(IEnumString** names) override { return inner_->GetEnumerator(names); }
    HRESULT STDMETHODCALLTYPE SetMetadataByName(LPCWSTR name, const PROPVARIANT* value) override {
        // describeVariant takes a VARIANT, so the type and the 16-bit member are carried over into
        // one. Those bits hold a whole VT_UI2 and, on little-endian Windows, a VT_UI1 in the low
        // byte. Nothing is allocated, so no VariantClear is needed.
        VARIANT shown{};
        shown.vt = value->vt;
        shown.uiVal = value->uiVal;
        log_.metadataWrites.push_back(toUtf8(name) + " " + describeVariant(shown));
        LUMORA_FORWARD("QueryWriter.SetMetadataByName", inner_->SetMetadataByName(name, value));
    }
    HRESULT STDMETHODCALLTYPE RemoveMetadataByName(LPCWSTR name) override { return inner_->RemoveMetadataByName(name); }
};

class WrappedBlockWriter final : public Wrapped<IWICMetadataBlockWriter> {
public:
    using Wrapped::Wrapped;
    HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID* format) override { return inner_->GetContainerFormat(format); }
    HRESULT STDMETHODCALLTYPE GetCount(UINT* n) override { return inner_->GetCount(n); }
    HRESULT STDMETHODCALLTYPE GetReaderByIndex(UINT i, IWICMetadataReader** reader) override {
        return inner_->GetReaderByIndex(i, reader);
    }
    HRESULT STDMETHODCALLTYPE GetEnumerator(IEnumUnknown** blocks) override { return inner_->GetEnumerator(blocks); }
    HRESULT STDMETHODCALLTYPE InitializeFromBlockReader(IWICMetadataBlockReader* reader) override {
        // Stays 0 for a null reader or when GetCount fails, so the entry then ends in " 0".
        UINT blocks = 0;
        if (reader) reader->GetCount(&blocks);
        // Goes into the list directly and not through enter(), so fail() has no effect on this
        // call. The block count is part of the entry: for two blocks, count() and sequence() need
        // "BlockWriter.InitializeFromBlockReader 2".
        log_.calls.push_back("BlockWriter.InitializeFromBlockReader " + std::to_string(blocks));
        return inner_->InitializeFromBlockReader(reader);
    }
    HRESULT STDMETHODCALLTYPE GetWriterByIndex(UINT i, IWICMetadataWriter** writer) override {
        return inner_->GetWriterByIndex(i, writer);
    }
    HRESULT STDMETHODCALLTYPE AddWriter(IWICMetadataWriter* writer) override { return inner_->AddWriter(writer); }
    HRESULT STDMETHODCALLTYPE SetWriterByIndex(UINT i, IWICMetadataWriter* writer) override {
        return inner_->SetWriterByIndex(i, writer);
    }
    HRESULT STDMETHODCALLTYPE RemoveWriterByIndex(UINT i) override { return inner_->RemoveWriterByIndex(i); }
};

// Records the calls that build one output frame, and wraps the metadata writers obtained from it
// so that their writes reach the same log.
class WrappedFrame final : public Wrapped<IWICBitmapFrameEncode> {
public:
    // `bag` is the wrapper of the frame's own bag (not owned: the caller holds it).
    WrappedFrame(IWICBitmapFrameEncode* inner, EncodingLog& log, WrappedBag* bag) : Wrapped(inner, log), bag_(bag) {}
    HRESULT STDMETHODCALLTYPE Initialize(IPropertyBag2* bag) override {
        // The platform's frame wants its own bag back, not the wrapper.
        IPropertyBag2* inner = bag_ && bag == bag_ ? bag_->innerBag() : bag;
        LUMORA_FORWARD("Frame.Initialize", inner_->Initialize(inner));
    }
    HRESULT STDMETHODCALLTYPE SetSize(UINT w, UINT h) override { LUMORA_FORWARD("Frame.SetSize", inner_->SetSize(w, h)); }
    HRESULT STDMETHODCALLTYPE SetResolution(double x, double y) override {
        log_.resolutions.emplace_back(x, y);
        LUMORA_FORWARD("Frame.SetResolution", inner_->SetResolution(x, y));
    }
    // WIC may replace *format with the nearest format the encoder supports. The same pointer is
    // passed on, so the caller sees that answer.
    HRESULT STDMETHODCALLTYPE SetPixelFormat(WICPixelFormatGUID* format) override {
        LUMORA_FORWARD("Frame.SetPixelFormat", inner_->SetPixelFormat(format));
    }
    HRESULT STDMETHODCALLTYPE SetColorContexts(UINT n, IWICColorContext** contexts) override {
        LUMORA_FORWARD("Frame.SetColorContexts", inner_->SetColorContexts(n, contexts));
    }
    HRESULT STDMETHODCALLTYPE SetPalette(IWICPalette* palette) override {
        UINT n = 0;
        std::vector<WICColor> colours;
        // The colours are copied out before the call, since the palette object may be changed or
        // released later. GetColors takes n as the room available and writes back the number it
        // filled in.
        if (palette && SUCCEEDED(palette->GetColorCount(&n))) {
            colours.resize(n);
            palette->GetColors(n, colours.data(), &n);
        }
        log_.palettes.push_back(colours);
        LUMORA_FORWARD("Frame.SetPalette", inner_->SetPalette(palette));
    }
    HRESULT STDMETHODCALLTYPE SetThumbnail(IWICBitmapSource* thumbnail) override {
        return inner_->SetThumbnail(thumbnail);
    }
    HRESULT STDMETHODCALLTYPE WritePixels(UINT lines, UINT stride, UINT size, BYTE* pixels) override {
        LUMORA_FORWARD("Frame.WritePixels", inner_->WritePixels(lines, stride, size, pixels));
    }
    HRESULT STDMETHODCALLTYPE WriteSource(IWICBitmapSource* source, WICRect* rect) override {
        LUMORA_FORWARD("Frame.WriteSource", inner_->WriteSource(source, rect));
    }
    HRESULT STDMETHODCALLTYPE Commit() override { LUMORA_FORWARD("Frame.Commit", inner_->Commit()); }
    HRESULT STDMETHODCALLTYPE GetMetadataQueryWriter(IWICMetadataQueryWriter** writer) override {
        const HRESULT hr = inner_->GetMetadataQueryWriter(writer);
        // The wrapper takes over the reference the platform just returned and replaces it in the
        // out parameter, so the caller's one Release frees both.
        if (SUCCEEDED(hr) && writer && *writer) *writer = new WrappedQueryWriter(*writer, log_);
        return hr;
    }

protected:
    HRESULT queryOther(REFIID iid, void** out) override {
        const HRESULT hr = inner_->QueryInterface(iid, out);
        // The block writer is an interface of the frame object itself, reached by QueryInterface,
        // so this is where it has to be caught. Each query makes a new wrapper, which owns the
        // reference that the query returned.
        if (SUCCEEDED(hr) && IsEqualIID(iid, __uuidof(IWICMetadataBlockWriter))) {
            *out = static_cast<IWICMetadataBlockWriter*>(
                new WrappedBlockWriter(static_cast<IWICMetadataBlockWriter*>(*out), log_));
        }
        return hr;
    }

private:
    // Not counted. It is compared with the caller's pointer and followed only when the two are
    // equal, that is, while the caller still holds the bag. Null when the frame was created
    // without one.
    WrappedBag* bag_;
};

class WrappedEncoder final : public Wrapped<IWICBitmapEncoder> {
public:
    using Wrapped::Wrapped;
    HRESULT STDMETHODCALLTYPE Initialize(IStream* stream, WICBitmapEncoderCacheOption cache) override {
        // The cache option shows in the name: any option but WICBitmapEncoderNoCache is logged as
        // "Encoder.Initialize cached", and fail() has to use that full name to hit it.
        LUMORA_FORWARD(cache == WICBitmapEncoderNoCache ? "Encoder.Initialize" : "Encoder.Initialize cached",
                       inner_->Initialize(stream, cache));
    }
    HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID* format) override { return inner_->GetContainerFormat(format); }
    HRESULT STDMETHODCALLTYPE GetEncoderInfo(IWICBitmapEncoderInfo** info) override {
        return inner_->GetEncoderInfo(info);
    }
    HRESULT STDMETHODCALLTYPE SetColorContexts(UINT n, IWICColorContext** contexts) override {
        return inner_->SetColorContexts(n, contexts);
    }
    HRESULT STDMETHODCALLTYPE SetPalette(IWICPalette* palette) override { return inner_->SetPalette(palette); }
    HRESULT STDMETHODCALLTYPE SetThumbnail(IWICBitmapSource* thumbnail) override {
        return inner_->SetThumbnail(thumbnail);
    }
    HRESULT STDMETHODCALLTYPE SetPreview(IWICBitmapSource* preview) override { return inner_->SetPreview(preview); }
    HRESULT STDMETHODCALLTYPE CreateNewFrame(IWICBitmapFrameEncode** frame, IPropertyBag2** bag) override {
        // LUMORA_FORWARD returns the platform's result at once, so it cannot be used here: the new
        // objects have to be wrapped between the call and the return.
        const HRESULT failed = log_.enter("Encoder.CreateNewFrame");
        if (FAILED(failed)) return failed;
        const HRESULT hr = inner_->CreateNewFrame(frame, bag);
        if (SUCCEEDED(hr)) {
            // The bag is an optional output, so both the pointer and what it points to are
            // checked. The frame is given the wrapper, or null, to recognise it again in
            // Initialize.
            WrappedBag* wrappedBag = bag && *bag ? new WrappedBag(*bag, log_) : nullptr;
            if (wrappedBag) *bag = wrappedBag;
            *frame = new WrappedFrame(*frame, log_, wrappedBag);
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Commit() override { LUMORA_FORWARD("Encoder.Commit", inner_->Commit()); }
    HRESULT STDMETHODCALLTYPE GetMetadataQueryWriter(IWICMetadataQueryWriter** writer) override {
        return inner_->GetMetadataQueryWriter(writer);
    }
};

// Only GetFrame is recorded and can be made to fail. The frames it returns are the platform's own,
// so reading pixels or metadata from them leaves no entry.
class WrappedDecoder final : public Wrapped<IWICBitmapDecoder> {
public:
    using Wrapped::Wrapped;
    HRESULT STDMETHODCALLTYPE QueryCapability(IStream* stream, DWORD* capability) override {
        return inner_->QueryCapability(stream, capability);
    }
    HRESULT STDMETHODCALLTYPE Initialize(IStream* stream, WICDecodeOptions options) override {
        return inner_->Initialize(stream, options);
    }
    HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID* format) override { return inner_->GetContainerFormat(format); }
    HRESULT STDMETHODCALLTYPE GetDecoderInfo(IWICBitmapDecoderInfo** info) override {
        return inner_->GetDecoderInfo(info);
    }
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette* palette) override { return inner_->CopyPalette(palette); }
    HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** reader) override {
        return inner_->GetMetadataQueryReader(reader);
    }
    HRESULT STDMETHODCALLTYPE GetPreview(IWICBitmapSource** preview) override { return inner_->GetPreview(preview); }
    HRESULT STDMETHODCALLTYPE GetColorContexts(UINT n, IWICColorContext** contexts, UINT* got) override {
        return inner_->GetColorContexts(n, contexts, got);
    }
    HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** thumbnail) override {
        return inner_->GetThumbnail(thumbnail);
    }
    HRESULT STDMETHODCALLTYPE GetFrameCount(UINT* n) override { return inner_->GetFrameCount(n); }
    HRESULT STDMETHODCALLTYPE GetFrame(UINT i, IWICBitmapFrameDecode** frame) override {
        LUMORA_FORWARD("Decoder.GetFrame", inner_->GetFrame(i, frame));
    }
};

// The entry point: wrappers start from here, as the encoder and the decoder opened by file name
// hand out recorded objects in turn. Creation calls that are forwarded without enter() appear
// nowhere in the log, and a fail() with their name does nothing.
class RecordingFactory final : public Wrapped<IWICImagingFactory> {
public:
    // The factory passed in is borrowed, whereas the base class releases inner_ at the end. This
    // AddRef balances that Release. `platform` must not be null.
    RecordingFactory(IWICImagingFactory* platform, EncodingLog& log) : Wrapped(platform, log) { platform->AddRef(); }

    HRESULT STDMETHODCALLTYPE CreateDecoderFromFilename(LPCWSTR name, const GUID* vendor, DWORD access,
                                                        WICDecodeOptions options, IWICBitmapDecoder** decoder) override {
        const HRESULT failed = log_.enter("CreateDecoderFromFilename");
        if (FAILED(failed)) return failed;
        const HRESULT hr = inner_->CreateDecoderFromFilename(name, vendor, access, options, decoder);
        if (SUCCEEDED(hr)) *decoder = new WrappedDecoder(*decoder, log_);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE CreateDecoderFromStream(IStream* s, const GUID* v, WICDecodeOptions o,
                                                      IWICBitmapDecoder** d) override {
        // Decoders made from a stream or a file handle are not wrapped, so their GetFrame calls
        // are missing from the log too.
        return inner_->CreateDecoderFromStream(s, v, o, d);
    }
    HRESULT STDMETHODCALLTYPE CreateDecoderFromFileHandle(ULONG_PTR f, const GUID* v, WICDecodeOptions o,
                                                          IWICBitmapDecoder** d) override {
        return inner_->CreateDecoderFromFileHandle(f, v, o, d);
    }
    HRESULT STDMETHODCALLTYPE CreateComponentInfo(REFCLSID c, IWICComponentInfo** i) override {
        LUMORA_FORWARD("CreateComponentInfo", inner_->CreateComponentInfo(c, i));
    }
    HRESULT STDMETHODCALLTYPE CreateDecoder(REFGUID c, const GUID* v, IWICBitmapDecoder** d) override {
        return inner_->CreateDecoder(c, v, d);
    }
    HRESULT STDMETHODCALLTYPE CreateEncoder(REFGUID container, const GUID* vendor, IWICBitmapEncoder** encoder) override {
        // Stored before the failure check, so a request that is made to fail also leaves its
        // container format here.
        log_.containers.push_back(container);
        const HRESULT failed = log_.enter("CreateEncoder");
        if (FAILED(failed)) return failed;
        const HRESULT hr = inner_->CreateEncoder(container, vendor, encoder);
        // Wrapped only on success; after a failure *encoder may hold nothing to take over.
        if (SUCCEEDED(hr)) *encoder = new WrappedEncoder(*encoder, log_);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE CreatePalette(IWICPalette** p) override {
        LUMORA_FORWARD("CreatePalette", inner_->CreatePalette(p));
    }
    HRESULT STDMETHODCALLTYPE CreateFormatConverter(IWICFormatConverter** c) override {
        LUMORA_FORWARD("CreateFormatConverter", inner_->CreateFormatConverter(c));
    }
    HRESULT STDMETHODCALLTYPE CreateBitmapScaler(IWICBitmapScaler** s) override { return inner_->CreateBitmapScaler(s); }
    HRESULT STDMETHODCALLTYPE CreateBitmapClipper(IWICBitmapClipper** c) override {
        return inner_->CreateBitmapClipper(c);
    }
    HRESULT STDMETHODCALLTYPE CreateBitmapFlipRotator(IWICBitmapFlipRotator** f) override {
        LUMORA_FORWARD("CreateBitmapFlipRotator", inner_->CreateBitmapFlipRotator(f));
    }
    HRESULT STDMETHODCALLTYPE CreateStream(IWICStream** s) override {
        LUMORA_FORWARD("CreateStream", inner_->CreateStream(s));
    }
    HRESULT STDMETHODCALLTYPE CreateColorContext(IWICColorContext** c) override { return inner_->CreateColorContext(c); }
    HRESULT STDMETHODCALLTYPE CreateColorTransformer(IWICColorTransform** t) override {
        return inner_->CreateColorTransformer(t);
    }
    HRESULT STDMETHODCALLTYPE CreateBitmap(UINT w, UINT h, REFWICPixelFormatGUID f, WICBitmapCreateCacheOption o,
                                           IWICBitmap** b) override {
        return inner_->CreateBitmap(w, h, f, o, b);
    }
    HRESULT STDMETHODCALLTYPE CreateBitmapFromSource(IWICBitmapSource* s, WICBitmapCreateCacheOption o,
                                                     IWICBitmap** b) override {
        return inner_->CreateBitmapFromSource(s, o, b);
    }
    HRESULT STDMETHODCALLTYPE CreateBitmapFromSourceRect(IWICBitmapSource* s, UINT x, UINT y, UINT w, UINT h,
                                                         IWICBitmap** b) override {
        return inner_->CreateBitmapFromSourceRect(s, x, y, w, h, b);
    }
    HRESULT STDMETHODCALLTYPE CreateBitmapFromMemory(UINT w, UINT h, REFWICPixelFormatGUID f, UINT stride, UINT size,
                                                     BYTE* pixels, IWICBitmap** b) override {
        LUMORA_FORWARD("CreateBitmapFromMemory", inner_->CreateBitmapFromMemory(w, h, f, stride, size, pixels, b));
    }
    HRESULT STDMETHODCALLTYPE CreateBitmapFromHBITMAP(HBITMAP b, HPALETTE p, WICBitmapAlphaChannelOption o,
                                                      IWICBitmap** out) override {
        return inner_->CreateBitmapFromHBITMAP(b, p, o, out);
    }
    HRESULT STDMETHODCALLTYPE CreateBitmapFromHICON(HICON i, IWICBitmap** b) override {
        return inner_->CreateBitmapFromHICON(i, b);
    }
    HRESULT STDMETHODCALLTYPE CreateComponentEnumerator(DWORD t, DWORD o, IEnumUnknown** e) override {
        return inner_->CreateComponentEnumerator(t, o, e);
    }
    HRESULT STDMETHODCALLTYPE CreateFastMetadataEncoderFromDecoder(IWICBitmapDecoder* d,
                                                                   IWICFastMetadataEncoder** e) override {
        return inner_->CreateFastMetadataEncoderFromDecoder(d, e);
    }
    HRESULT STDMETHODCALLTYPE CreateFastMetadataEncoderFromFrameDecode(IWICBitmapFrameDecode* f,
                                                                       IWICFastMetadataEncoder** e) override {
        return inner_->CreateFastMetadataEncoderFromFrameDecode(f, e);
    }
    HRESULT STDMETHODCALLTYPE CreateQueryWriter(REFGUID g, const GUID* v, IWICMetadataQueryWriter** w) override {
        return inner_->CreateQueryWriter(g, v, w);
    }
    HRESULT STDMETHODCALLTYPE CreateQueryWriterFromReader(IWICMetadataQueryReader* r, const GUID* v,
                                                          IWICMetadataQueryWriter** w) override {
        return inner_->CreateQueryWriterFromReader(r, v, w);
    }
};

#undef LUMORA_FORWARD

// Puts a recording factory in place of the thread's own for the save paths while it lives.
class RecordingScope {
public:
    // `log` is declared before factory_, so it already exists when the factory binds to it. The
    // factory's first reference belongs to this scope. wicFactory() has to return a live factory,
    // as the constructor calls AddRef on it unchecked.
    RecordingScope() : factory_(new RecordingFactory(wicFactory(), log)) { setSavingFactory(factory_); }
    ~RecordingScope() {
        // Uninstalled before the reference is dropped, so the save paths are not left pointing at
        // a factory that may be gone.
        setSavingFactory(nullptr);
        // Encoders, frames and other wrappers made through the factory refer to `log` as well, so
        // a test must release them before the scope ends.
        factory_->Release();
    }
    // A copy would release factory_ twice, and its factory would still write into the first
    // scope's log.
    RecordingScope(const RecordingScope&) = delete;
    RecordingScope& operator=(const RecordingScope&) = delete;
    EncodingLog log;

private:
    RecordingFactory* factory_;
};

}  // namespace lumora::test
