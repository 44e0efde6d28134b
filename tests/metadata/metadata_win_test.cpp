// The metadata reader on WIC. Wine's query readers answer GetMetadataByName but their enumerators
// list no names, so the walk is shown on fake readers built here (JPEG-shaped trees), on a fake
// that lists names over Wine's real TIFF reader, and the orientation probe on real TIFF files
// whose tags exiftool wrote.
#include <gtest/gtest.h>

#include <windows.h>
#include <propvarutil.h>
#include <wincodec.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/handles_win.h"
#include "core/text.h"
#include "load/dispatcher.h"
#include "load/wic_win.h"
#include "metadata/details.h"
#include "metadata/metadata_win.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

// Tests note this count before they build their fakes and compare it after the last one should be
// gone, so a reference that the reader fails to release shows up as a higher number.
int g_liveObjects = 0;  // fake COM objects not yet destroyed

// Fills a variant the way a reader hands out a value; a failure result means "absent".
using ValueFill = std::function<HRESULT(PROPVARIANT*)>;

// Supplies the IUnknown part for each fake below. Objects are made with `new` and destroy
// themselves when the last reference is released. The count is a plain integer, so a fake must
// stay on one thread.
template <class Interface>
class FakeObject : public Interface {
public:
    FakeObject() { ++g_liveObjects; }
    // Release deletes through this base class, so the destructor must be virtual for the members
    // of the derived fake to be destroyed, along with the references they hold.
    virtual ~FakeObject() { --g_liveObjects; }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The result is kept in a local because the member no longer exists once the object has
        // deleted itself.
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        // Only IUnknown and the exact interface are answered. A fake whose interface has another
        // base in between must add that one itself, as the frame wrapper below does.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, __uuidof(Interface))) {
            *out = static_cast<Interface*>(this);
            // A pointer handed out through QueryInterface carries its own reference, which the
            // caller releases.
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }

private:
    // The creator owns the first reference. The ComPtr constructor takes it over without adding
    // another, so wrapping a new object in a ComPtr balances exactly.
    ULONG refs_ = 1;
};

// A plain COM object that is not a metadata reader.
class FakeUnknown : public FakeObject<IUnknown> {};

class FakeNames : public FakeObject<IEnumString> {
public:
    // Gives `names` one at a time, then S_FALSE; with `failAt`, fails there with E_FAIL.
    FakeNames(std::vector<std::wstring> names, size_t failAt) : names_(std::move(names)), failAt_(failAt) {}
    HRESULT STDMETHODCALLTYPE Next(ULONG count, LPOLESTR* out, ULONG* fetched) override {
        if (fetched) *fetched = 0;
        // Only requests for a single name are supported; a caller that asks for a batch gets an
        // error.
        if (count != 1 || !out) return E_INVALIDARG;
        // The failure is tested before the end of the list and does not advance the position, so
        // repeated calls keep failing. The default SIZE_MAX is never reached.
        if (next_ == failAt_) return E_FAIL;
        // S_FALSE is a success code, so a caller that tests only with SUCCEEDED would take the end
        // of the list for another name.
        if (next_ >= names_.size()) return S_FALSE;
        const std::wstring& name = names_[next_++];
        *out = static_cast<LPOLESTR>(CoTaskMemAlloc((name.size() + 1) * sizeof(wchar_t)));
        // The extra element copies the terminating null. The string comes from the COM task
        // allocator because the caller frees it with CoTaskMemFree.
        std::copy(name.c_str(), name.c_str() + name.size() + 1, *out);
        if (fetched) *fetched = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reset() override {
        next_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumString**) override { return E_NOTIMPL; }

private:
    std::vector<std::wstring> names_;
    size_t failAt_;
    size_t next_ = 0;
};

// A query reader over an ordered list of named values. Paths of several components are looked
// up through the nested readers, as WIC's readers do; names not in the list go to `fallback`.
class FakeReader : public FakeObject<IWICMetadataQueryReader> {
public:
    // The order here is both the order in which names are listed and the order of lookup, so the
    // first of two equal names answers.
    std::vector<std::pair<std::wstring, ValueFill>> entries;
    bool failEnumerator = false;
    size_t failNamesAt = SIZE_MAX;
    std::vector<std::wstring> extraNames;  // listed after the entries, values from `fallback`
    ComPtr<IWICMetadataQueryReader> fallback;

    HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID* format) override {
        *format = GUID_NULL;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetLocation(UINT, WCHAR*, UINT*) override { return E_NOTIMPL; }
    // Three lookups follow each other: the complete name among the entries, then the first
    // component as a nested reader, then the fallback. The orientation probe relies on the second,
    // since it asks the root for whole paths.
    HRESULT STDMETHODCALLTYPE GetMetadataByName(LPCWSTR name, PROPVARIANT* value) override {
        // The variant is emptied first, so it is valid to clear on each way out, including the
        // failures.
        PropVariantInit(value);
        const std::wstring path = name;
        for (const auto& [n, fill] : entries) {
            if (n == path) return fill(value);
        }
        // The search starts at 1 to step over the leading slash. "/app1/ifd/{ushort=274}" splits
        // into "/app1" and "/ifd/{ushort=274}", and the nested reader splits the rest in the same
        // way.
        const size_t second = path.find(L'/', 1);
        if (second != std::wstring::npos) {
            for (const auto& [n, fill] : entries) {
                if (n != path.substr(0, second)) continue;
                PROPVARIANT inner;
                PropVariantInit(&inner);
                HRESULT hr = fill(&inner);
                ComPtr<IWICMetadataQueryReader> nested;
                if (SUCCEEDED(hr) && inner.vt == VT_UNKNOWN && inner.punkVal) {
                    // The nested pointer gets its own reference here, so clearing the variant
                    // afterwards does not take the reader away.
                    hr = inner.punkVal->QueryInterface(__uuidof(IWICMetadataQueryReader), nested.putVoid());
                }
                PropVariantClear(&inner);
                // Once the first component matches an entry, the answer is final: an entry that is
                // absent or no reader gives "not found" and the fallback is not asked.
                if (!nested) return WINCODEC_ERR_PROPERTYNOTFOUND;
                return nested->GetMetadataByName(path.substr(second).c_str(), value);
            }
        }
        // The fallback receives the complete name, not a remainder, so a real reader sees the path
        // just as the caller wrote it.
        if (fallback) return fallback->GetMetadataByName(name, value);
        return WINCODEC_ERR_PROPERTYNOTFOUND;
    }
    HRESULT STDMETHODCALLTYPE GetEnumerator(IEnumString** out) override {
        *out = nullptr;
        if (failEnumerator) return E_FAIL;
        std::vector<std::wstring> names;
        for (const auto& entry : entries) names.push_back(entry.first);
        // The enumerator gets its own copy of the names. An extra name matches no entry, so its
        // value comes from the fallback when the walk reads it.
        names.insert(names.end(), extraNames.begin(), extraNames.end());
        *out = new FakeNames(std::move(names), failNamesAt);
        return S_OK;
    }
};

ComPtr<FakeReader> makeReader(std::vector<std::pair<std::wstring, ValueFill>> entries) {
    ComPtr<FakeReader> reader(new FakeReader);
    reader->entries = std::move(entries);
    return reader;
}

ValueFill text(const std::wstring& s) {
    // Each call allocates a new string, because the receiver frees it when it clears the variant.
    // The filler can therefore be used repeatedly, as happens when the probe and the walk both
    // read the same value.
    return [s](PROPVARIANT* v) {
        v->vt = VT_LPWSTR;
        v->pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
        std::copy(s.c_str(), s.c_str() + s.size() + 1, v->pwszVal);
        return S_OK;
    };
}
// The integer fillers differ only in the variant type they set. The distinction matters to the
// orientation probe, whose tests cover each width and signedness.
ValueFill ui1(BYTE n) { return [n](PROPVARIANT* v) { v->vt = VT_UI1; v->bVal = n; return S_OK; }; }
ValueFill ui2(USHORT n) { return [n](PROPVARIANT* v) { v->vt = VT_UI2; v->uiVal = n; return S_OK; }; }
ValueFill i2(SHORT n) { return [n](PROPVARIANT* v) { v->vt = VT_I2; v->iVal = n; return S_OK; }; }
ValueFill i4(LONG n) { return [n](PROPVARIANT* v) { v->vt = VT_I4; v->lVal = n; return S_OK; }; }
ValueFill ui4(ULONG n) { return [n](PROPVARIANT* v) { v->vt = VT_UI4; v->ulVal = n; return S_OK; }; }
ValueFill flag(bool b) {
    // VARIANT_TRUE is -1 and not 1, so a reader that took the raw field as a number would see a
    // negative value.
    return [b](PROPVARIANT* v) { v->vt = VT_BOOL; v->boolVal = b ? VARIANT_TRUE : VARIANT_FALSE; return S_OK; };
}
uint64_t packed(uint32_t numerator, uint32_t denominator) { return (uint64_t(denominator) << 32) | numerator; }
ValueFill rational(uint32_t n, uint32_t d) {
    // An unsigned rational travels as one 64-bit integer with the denominator in the high half.
    // The variant type alone tells it from a signed one.
    return [=](PROPVARIANT* v) { v->vt = VT_UI8; v->uhVal.QuadPart = packed(n, d); return S_OK; };
}
ValueFill signedRational(int32_t n, int32_t d) {
    return [=](PROPVARIANT* v) {
        v->vt = VT_I8;
        // Each part goes through uint32_t before packing. Otherwise a numerator of -1 would extend
        // its sign over the denominator; this way -1/3 becomes 0x00000003FFFFFFFF.
        v->hVal.QuadPart = static_cast<LONGLONG>(packed(static_cast<uint32_t>(n), static_cast<uint32_t>(d)));
        return S_OK;
    };
}
ValueFill rationals(std::vector<uint64_t> elements) {
    return [elements](PROPVARIANT* v) {
        v->vt = VT_VECTOR | VT_UI8;
        v->cauh.cElems = static_cast<ULONG>(elements.size());
        // The array belongs to the variant and is freed when the variant is cleared, so each call
        // makes a new one.
        v->cauh.pElems = static_cast<ULARGE_INTEGER*>(CoTaskMemAlloc(elements.size() * sizeof(ULARGE_INTEGER)));
        for (size_t i = 0; i < elements.size(); ++i) v->cauh.pElems[i].QuadPart = elements[i];
        return S_OK;
    };
}
ValueFill bytes(std::vector<uint8_t> data, bool blob) {
    return [data, blob](PROPVARIANT* v) {
        // Empty data still gets one byte of storage, so the pointer is valid while the size says
        // 0. That keeps the test on the empty length and not on a null pointer.
        BYTE* copy = static_cast<BYTE*>(CoTaskMemAlloc(data.empty() ? 1 : data.size()));
        std::copy(data.begin(), data.end(), copy);
        // The same bytes can arrive as a blob or as a vector of bytes, which use different fields
        // of the variant. The tests use both forms.
        if (blob) {
            v->vt = VT_BLOB;
            v->blob.cbSize = static_cast<ULONG>(data.size());
            v->blob.pBlobData = copy;
        } else {
            v->vt = VT_VECTOR | VT_UI1;
            v->caub.cElems = static_cast<ULONG>(data.size());
            v->caub.pElems = copy;
        }
        return S_OK;
    };
}
ValueFill unknown(IUnknown* object) {
    // The ComPtr takes over a reference, so one is added for it first. The caller keeps its own
    // and may drop it at any time.
    object->AddRef();
    ComPtr<IUnknown> held(object);
    return [held](PROPVARIANT* v) {
        v->vt = VT_UNKNOWN;
        v->punkVal = held.get();
        // Every filled variant owns a reference of its own, released when it is cleared. The one
        // in the closure stays, so the value can be read again.
        v->punkVal->AddRef();
        return S_OK;
    };
}
ValueFill nested(const ComPtr<FakeReader>& reader) { return unknown(static_cast<IWICMetadataQueryReader*>(reader.get())); }
// The name is listed but reading it fails, so the walk must skip it and continue.
ValueFill absent() { return [](PROPVARIANT*) { return WINCODEC_ERR_PROPERTYNOTFOUND; }; }

// The platform's own text for a value, the reference for types the reader hands to it.
std::wstring platformTextOf(const ValueFill& fill) {
    PropVariant v;
    fill(&v);
    PWSTR out = nullptr;
    std::wstring result;
    // A failed conversion and an empty result both leave the text empty, and it then becomes "?",
    // the same mark the formatter uses for empty text.
    if (SUCCEEDED(PropVariantToStringAlloc(v.value, &out)) && out && *out) result = out;
    CoTaskMemFree(out);
    return result.empty() ? L"?" : result;
}

// A real decoder whose frames answer metadata queries through a fake: frame i gives orientation
// i + 2 and lists one name, "/frame", with the value i; every other name goes to the real frame.
class FrameWithFakeMetadata : public FakeObject<IWICBitmapFrameDecode> {
public:
    FrameWithFakeMetadata(ComPtr<IWICBitmapFrameDecode> real, UINT index) : real_(std::move(real)), index_(index) {}
    // IWICBitmapFrameDecode derives from IWICBitmapSource, but the base class does not answer for
    // that. Without this branch a consumer that asks the frame for its pixel source would be
    // refused.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, __uuidof(IWICBitmapSource))) {
            *out = static_cast<IWICBitmapSource*>(this);
            AddRef();
            return S_OK;
        }
        return FakeObject<IWICBitmapFrameDecode>::QueryInterface(iid, out);
    }
    HRESULT STDMETHODCALLTYPE GetSize(UINT* w, UINT* h) override { return real_->GetSize(w, h); }
    HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* f) override { return real_->GetPixelFormat(f); }
    HRESULT STDMETHODCALLTYPE GetResolution(double* x, double* y) override { return real_->GetResolution(x, y); }
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette* p) override { return real_->CopyPalette(p); }
    HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* r, UINT stride, UINT size, BYTE* out) override {
        return real_->CopyPixels(r, stride, size, out);
    }
    HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** out) override {
        ComPtr<FakeReader> reader(new FakeReader);
        // Frame 0 gives orientation 2, which differs from the starting value 1, and frame 1 would
        // give 3. The result therefore shows both that metadata was read and from which frame.
        reader->entries = {{L"/ifd", nested(makeReader({{L"/{ushort=274}", ui2(static_cast<USHORT>(index_ + 2))}}))},
                           {L"/frame", text(std::to_wstring(index_))}};
        // The result is not checked: if the real frame offers no reader, the fallback stays null
        // and other names are simply not found. Otherwise queries such as those for a GIF frame's
        // position and delay still reach the real file.
        real_->GetMetadataQueryReader(reader->fallback.put());
        *out = reader.detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetColorContexts(UINT n, IWICColorContext** c, UINT* actual) override {
        return real_->GetColorContexts(n, c, actual);
    }
    HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** t) override { return real_->GetThumbnail(t); }

private:
    ComPtr<IWICBitmapFrameDecode> real_;
    UINT index_;
};

// Passes everything to the real decoder except the frames, which come back wrapped. The pixels are
// therefore real and only the frame metadata is replaced.
class DecoderWithFakeMetadata : public FakeObject<IWICBitmapDecoder> {
public:
    explicit DecoderWithFakeMetadata(ComPtr<IWICBitmapDecoder> real) : real_(std::move(real)) {}
    HRESULT STDMETHODCALLTYPE QueryCapability(IStream* s, DWORD* c) override { return real_->QueryCapability(s, c); }
    HRESULT STDMETHODCALLTYPE Initialize(IStream* s, WICDecodeOptions o) override { return real_->Initialize(s, o); }
    HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID* g) override { return real_->GetContainerFormat(g); }
    HRESULT STDMETHODCALLTYPE GetDecoderInfo(IWICBitmapDecoderInfo** i) override { return real_->GetDecoderInfo(i); }
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette* p) override { return real_->CopyPalette(p); }
    HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** r) override {
        return real_->GetMetadataQueryReader(r);
    }
    HRESULT STDMETHODCALLTYPE GetPreview(IWICBitmapSource** p) override { return real_->GetPreview(p); }
    HRESULT STDMETHODCALLTYPE GetColorContexts(UINT n, IWICColorContext** c, UINT* actual) override {
        return real_->GetColorContexts(n, c, actual);
    }
    HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** t) override { return real_->GetThumbnail(t); }
    HRESULT STDMETHODCALLTYPE GetFrameCount(UINT* n) override { return real_->GetFrameCount(n); }
    HRESULT STDMETHODCALLTYPE GetFrame(UINT index, IWICBitmapFrameDecode** out) override {
        *out = nullptr;
        ComPtr<IWICBitmapFrameDecode> real;
        const HRESULT hr = real_->GetFrame(index, real.put());
        // A failure of the real decoder is passed on unchanged. On success the new wrapper's first
        // reference goes to the caller.
        if (FAILED(hr)) return hr;
        *out = new FrameWithFakeMetadata(real, index);
        return S_OK;
    }

private:
    ComPtr<IWICBitmapDecoder> real_;
};

ComPtr<IWICBitmapDecoder> openFixture(const std::string& name) {
    ComPtr<IWICBitmapDecoder> decoder;
    // A failure is recorded here but does not end the test, so the returned pointer can be null
    // and callers that use it directly should check it first.
    EXPECT_TRUE(SUCCEEDED(wicFactory()->CreateDecoderFromFilename(widePath(generatedFixture(name)).c_str(), nullptr,
                                                                  GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                                                  decoder.put())))
        << name;
    return decoder;
}

std::string joined(const std::vector<std::wstring>& lines) {
    std::string s;
    for (const auto& l : lines) s += toUtf8(l) + "\n";
    return s;
}

}  // namespace

TEST(MetadataReader, WalksAJpegShapedTree) {
    const int liveBefore = g_liveObjects;
    {
        // The cut at 300 falls among the b's, so the expected line has 200 a's, 100 b's and three
        // dots.
        const std::wstring longText = std::wstring(200, L'a') + std::wstring(300, L'b');
        // Eight entries give five lines. The 40-byte blob, the absent value and the empty blob
        // each drop out for a different reason, and the order of the others is kept.
        auto exif = makeReader({
            {L"/{ushort=33434}", rational(1, 250)},
            {L"/{ushort=36864}", bytes({0x30, 0x32, 0x33, 0x30}, false)},
            {L"/{ushort=37500}", bytes(std::vector<uint8_t>(40, 7), true)},  // a maker note: left out
            {L"/{ushort=37386}", absent()},
            {L"/{ushort=37380}", signedRational(-1, 3)},
            {L"/{ushort=42034}", rationals({packed(24, 1), packed(70, 1), packed(28, 10), packed(28, 10)})},
            {L"/{ushort=37510}", text(L"first line\r\nsecond line")},
            {L"/{ushort=41728}", bytes({}, true)},
        });
        auto gps = makeReader({{L"/{ushort=2}", text(L"never listed")}});
        // Only listing fails here; the value could still be read by name. The level gives no
        // lines, and the walk continues with the next entry of the directory above.
        gps->failEnumerator = true;
        auto ifd = makeReader({
            {L"/{ushort=271}", text(L"ExampleCam")},
            {L"/{ushort=274}", ui2(6)},
            {L"/{ushort=282}", rational(72, 1)},
            {L"/exif", nested(exif)},
            {L"/gps", nested(gps)},
            {L"/{ushort=65000}", text(L"unnamed")},
        });
        // These two tags lie under {ushort=0} and are filtered out, so no line comes from this
        // block although both values can be read.
        auto thumbnailIfd = makeReader({{L"/{ushort=513}", ui4(1024)}, {L"/{ushort=514}", ui4(4096)}});
        auto app1 = makeReader({{L"/ifd", nested(ifd)}, {L"/{ushort=0}", nested(thumbnailIfd)}});
        auto app0 = makeReader({{L"/{ushort=0}", text(L"JFIF")}});
        auto luminance = makeReader({{L"/TableEntry", bytes(std::vector<uint8_t>(8, 1), false)}});
        auto comment = makeReader({{L"/TextEntry", text(longText)}});
        // The XMP orientation of 3 becomes a line but must not affect the image, because the probe
        // finds a valid 6 in APP1 first.
        auto xmp = makeReader({{L"/dc:creator", text(L"Someone")}, {L"/tiff:Orientation", text(L"3")}});
        ComPtr<IUnknown> plain(new FakeUnknown);
        auto root = makeReader({
            {L"/app0", nested(app0)},
            {L"/app1", nested(app1)},
            {L"/app13", unknown(plain.get())},  // answers for no query reader
            {L"/luminance", nested(luminance)},
            {L"/com", nested(comment)},
            {L"/xmp", nested(xmp)},
        });
        // Drops the test's own reference, so from here only the root's entry keeps the object
        // alive. It goes with the root at the end of the scope.
        plain.reset();

        LoadedImage image;
        readQueryReaderMetadata(root.get(), image);
        EXPECT_EQ(image.orientation, 6u);
        // The orientation is a plain integer, whose text comes from the platform. Asking the
        // platform for the expected text keeps the test free of assumptions about its exact form.
        const std::vector<std::wstring> want = {
            L"Make = ExampleCam",
            L"Orientation = " + platformTextOf(ui2(6)),
            L"XResolution = 72",
            L"exif/ExposureTime = 1/250 (0.004)",
            L"exif/ExifVersion = 30 32 33 30 ",
            L"exif/ExposureBias = -1/3 (-0.3333)",
            L"exif/LensSpecification = 24, 70, 28/10 (2.8), 28/10 (2.8)",
            L"exif/UserComment = first line  second line",
            L"Tag65000 = unnamed",
            L"com/TextEntry = " + std::wstring(200, L'a') + std::wstring(100, L'b') + L"...",
            L"xmp/dc:creator = Someone",
            L"xmp/tiff:Orientation = 3",
        };
        EXPECT_EQ(image.metadataLines, want) << joined(image.metadataLines);
    }
    EXPECT_EQ(g_liveObjects, liveBefore);  // every reader, enumerator and value released
}

TEST(MetadataReader, FourHundredLinesAcrossNestedReaders) {
    const int liveBefore = g_liveObjects;
    {
        std::vector<std::pair<std::wstring, ValueFill>> inner, outer;
        for (int i = 0; i < 150; ++i) inner.push_back({L"/{ushort=" + std::to_wstring(60000 + i) + L"}", text(L"v")});
        for (int i = 0; i < 300; ++i) outer.push_back({L"/t" + std::to_wstring(i), text(L"v")});
        // The block stands after 100 outer values and gives all its 150 lines, so the outer level
        // continues with room for 150 more. The 400th line is therefore t249, and here the cap is
        // reached on the outer level after coming back from a nested one.
        outer.insert(outer.begin() + 100, {L"/block", nested(makeReader(std::move(inner)))});
        auto root = makeReader(std::move(outer));
        LoadedImage image;
        readQueryReaderMetadata(root.get(), image);
        // Ends the test if the count is off, since the fixed indexes below would then read outside
        // the list.
        ASSERT_EQ(image.metadataLines.size(), 400u);
        EXPECT_EQ(image.metadataLines[100], L"block/Tag60000 = v");
        EXPECT_EQ(image.metadataLines[249], L"block/Tag60149 = v");
        EXPECT_EQ(image.metadataLines.back(), L"t249 = v");
    }
    EXPECT_EQ(g_liveObjects, liveBefore);
}

TEST(MetadataReader, FailingEnumeratorsEndTheirLevelOnly) {
    auto broken = makeReader({{L"/a", text(L"1")}, {L"/b", text(L"2")}});
    // The first name is given and the second request fails, so "/b" is never seen. The root's own
    // enumerator is not affected.
    broken->failNamesAt = 1;
    auto root = makeReader({{L"/x", nested(broken)}, {L"/y", text(L"3")}, {L"/z", absent()}, {L"/w", text(L"4")}});
    LoadedImage image;
    readQueryReaderMetadata(root.get(), image);
    const std::vector<std::wstring> want = {L"x/a = 1", L"y = 3", L"w = 4"};
    EXPECT_EQ(image.metadataLines, want) << joined(image.metadataLines);

    // No enumerator at the root: the orientation is still probed, no lines.
    auto silent = makeReader({{L"/ifd", nested(makeReader({{L"/{ushort=274}", ui2(8)}}))}});
    // The probe asks by name and needs no enumerator, so it still finds 8 while the walk has
    // nothing to list.
    silent->failEnumerator = true;
    LoadedImage other;
    readQueryReaderMetadata(silent.get(), other);
    EXPECT_EQ(other.orientation, 8u);
    EXPECT_TRUE(other.metadataLines.empty());

    LoadedImage none;
    // With a null reader or a null source both functions return without touching the image, which
    // keeps its starting orientation of 1.
    readQueryReaderMetadata(nullptr, none);
    readImageMetadata(nullptr, none);
    EXPECT_EQ(none.orientation, 1u);
}

TEST(MetadataReader, OrientationProbeTakesTheFirstValidValue) {
    // The three helpers build the shapes behind the paths that the probe asks for:
    // "/app1/ifd/{ushort=274}", "/ifd/{ushort=274}" and "/xmp/tiff:Orientation". Each value sits
    // in its own nested readers, as in a real tree.
    auto app1With = [](ValueFill v) { return nested(makeReader({{L"/ifd", nested(makeReader({{L"/{ushort=274}", v}}))}})); };
    auto ifdWith = [](ValueFill v) { return nested(makeReader({{L"/{ushort=274}", v}})); };
    auto xmpWith = [](ValueFill v) { return nested(makeReader({{L"/tiff:Orientation", v}})); };
    struct Case { const char* what; std::vector<std::pair<std::wstring, ValueFill>> entries; uint32_t start, want; };
    // The order of the probe decides, not the order of the entries: with IFD listed first and APP1
    // second, APP1's 3 wins. Values outside 1 to 8 pass the turn to the next path, and if none is
    // left the image keeps its starting value, as 4 does. Text is not parsed. True counts as 1 and
    // so replaces the 5.
    const Case cases[] = {
        {"Exif in APP1", {{L"/app1", app1With(ui2(6))}}, 1, 6},
        {"APP1 before IFD", {{L"/ifd", ifdWith(ui2(5))}, {L"/app1", app1With(ui2(3))}}, 1, 3},
        {"9 in APP1, IFD next", {{L"/app1", app1With(ui2(9))}, {L"/ifd", ifdWith(ui2(6))}}, 1, 6},
        {"0 in IFD, XMP next", {{L"/ifd", ifdWith(ui2(0))}, {L"/xmp", xmpWith(ui1(8))}}, 1, 8},
        {"XMP as text", {{L"/xmp", xmpWith(text(L"6"))}}, 1, 1},
        {"nothing valid keeps a caller's value", {{L"/ifd", ifdWith(ui2(9))}, {L"/xmp", xmpWith(text(L"6"))}}, 4, 4},
        {"signed 16-bit", {{L"/ifd", ifdWith(i2(7))}}, 1, 7},
        {"negative signed 16-bit", {{L"/ifd", ifdWith(i2(-3))}}, 1, 1},
        {"signed 32-bit", {{L"/ifd", ifdWith(i4(2))}}, 1, 2},
        {"unsigned 32-bit", {{L"/ifd", ifdWith(ui4(4))}}, 1, 4},
        {"unsigned 32-bit above the signed range", {{L"/ifd", ifdWith(ui4(0x80000003u))}}, 1, 1},
        {"boolean", {{L"/ifd", ifdWith(flag(true))}}, 5, 1},
        {"64-bit counts as 0", {{L"/ifd", ifdWith(rational(6, 1))}}, 1, 1},
    };
    for (const Case& c : cases) {
        auto root = makeReader(c.entries);
        LoadedImage image;
        // A start other than 1 separates "left alone" from "set to 1", which would otherwise look
        // the same.
        image.orientation = c.start;
        readQueryReaderMetadata(root.get(), image);
        EXPECT_EQ(image.orientation, c.want) << c.what;
    }
}

// Both ends of the platform decode read frame 0's metadata once: after GIF composition and
// after the frames of any other file.
TEST(MetadataReader, DecodeReadsTheMetadataOfFrameZero) {
    const int liveBefore = g_liveObjects;
    // The GIF goes through composition and the other two through the ordinary frame path, so both
    // places where metadata is read are covered.
    for (const char* name : {"anim.gif", "pages.tif", "sizes.ico"}) {
        ComPtr<IWICBitmapDecoder> real = openFixture(name);
        ASSERT_TRUE(real);
        ComPtr<IWICBitmapDecoder> decoder(new DecoderWithFakeMetadata(real));
        LoadedImage image;
        ASSERT_TRUE(decodeWithWic(decoder.get(), false, image)) << name;
        // With a single frame the test could not tell a read of frame 0 from a read of every
        // frame.
        EXPECT_GT(image.frames.size(), 1u) << name;
        EXPECT_EQ(image.orientation, 2u) << name;
        // Exactly two lines are expected. A second read would add them again, and a read of
        // another frame would change both numbers.
        const std::vector<std::wstring> want = {L"Orientation = " + platformTextOf(ui2(2)), L"frame = 0"};
        EXPECT_EQ(image.metadataLines, want) << name << "\n" << joined(image.metadataLines);
    }
    // The composition still read each frame's own position and delay through the fakes.
    ComPtr<IWICBitmapDecoder> gif(new DecoderWithFakeMetadata(openFixture("anim.gif")));
    LoadedImage animation;
    ASSERT_TRUE(decodeWithWic(gif.get(), false, animation));
    ASSERT_EQ(animation.frames.size(), 4u);
    // The fake does not list a delay, so this value can only have come from the real frame through
    // the fallback.
    EXPECT_EQ(animation.frames[1].delayMs, 20u);
    EXPECT_TRUE(animation.isAnimation);
    // This decoder is still in scope, so it must be released before the count; those in the loop
    // went at the end of each round.
    gif.reset();
    EXPECT_EQ(g_liveObjects, liveBefore);
}

// Names listed by a fake over Wine's real TIFF reader, which answers by name but lists nothing.
TEST(MetadataReader, RealTiffValuesBecomeLines) {
    ComPtr<IWICBitmapDecoder> decoder;
    ASSERT_TRUE(SUCCEEDED(wicFactory()->CreateDecoderFromFilename(widePath(generatedFixture("orient6.tif")).c_str(),
                                                                  nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                                                  decoder.put())));
    ComPtr<IWICBitmapFrameDecode> frame;
    ASSERT_TRUE(SUCCEEDED(decoder->GetFrame(0, frame.put())));
    ComPtr<IWICMetadataQueryReader> real;
    ASSERT_TRUE(SUCCEEDED(frame->GetMetadataQueryReader(real.put())));

    ComPtr<FakeReader> lister(new FakeReader);
    lister->fallback = real;
    // The names are complete paths, which match no entry of the lister and so reach the real
    // reader unchanged. Lines follow this order and not the order of the tags. The last name
    // yields no line.
    lister->extraNames = {L"/ifd/{ushort=271}", L"/ifd/{ushort=282}", L"/ifd/{ushort=283}", L"/ifd/{ushort=305}",
                          L"/ifd/{ushort=274}", L"/ifd/{ushort=65001}"};
    LoadedImage image;
    readQueryReaderMetadata(lister.get(), image);
    EXPECT_EQ(image.orientation, 6u);
    PropVariant orientation;
    // The expected orientation text is built from the file's own value, so it holds whatever
    // integer type the platform chooses for the tag.
    ASSERT_TRUE(SUCCEEDED(real->GetMetadataByName(L"/ifd/{ushort=274}", &orientation)));
    PWSTR orientationText = nullptr;
    std::wstring wantOrientation = L"?";
    if (SUCCEEDED(PropVariantToStringAlloc(orientation.value, &orientationText)) && orientationText && *orientationText)
        wantOrientation = orientationText;
    CoTaskMemFree(orientationText);
    // The vertical resolution is stored as 300/7, which does not divide evenly: 42.857 prints with
    // four significant digits as 42.86. The horizontal one shortens to 72.
    const std::vector<std::wstring> want = {
        L"Make = ExampleCam", L"XResolution = 72", L"YResolution = 300/7 (42.86)", L"Software = lumora test",
        L"Orientation = " + wantOrientation,
    };
    EXPECT_EQ(image.metadataLines, want) << joined(image.metadataLines);
}

TEST(MetadataReader, TiffOrientationFromTheFile) {
    struct Case { const char* file; uint32_t want; };
    const Case cases[] = {{"orient6.tif", 6}, {"orient9_xmp3.tif", 1}, {"orient0.tif", 1}, {"pages.tif", 1}};
    for (const Case& c : cases) {
        LoadedImage image;
        std::wstring failure;
        // This goes through the complete load and not through a reader built by hand, so it also
        // shows that the load passes the orientation on.
        ASSERT_TRUE(loadImage(widePath(generatedFixture(c.file)), true, image, failure)) << c.file;
        EXPECT_EQ(image.formatName, L"TIFF");
        EXPECT_EQ(image.orientation, c.want) << c.file;
    }
}

TEST(MetadataReader, NumbersPrintTheSameUnderTheWindowsRuntime) {
    // The exponent must have two digits. A C runtime that prints three would give 1e-005 and
    // change the lines that users see.
    EXPECT_EQ(formatRational(packed(1, 100000), false), L"1/100000 (1e-05)");
    EXPECT_EQ(formatRational(packed(3000000000u, 7), false), L"3000000000/7 (4.286e+08)");
    EXPECT_EQ(formatRational(packed(static_cast<uint32_t>(-1), 3), true), L"-1/3 (-0.3333)");
    // 1048577 is one byte over a mebibyte, and the excess disappears in two decimals. 1536 divided
    // by 1024 is 1.5, shown with one decimal in the KB range.
    EXPECT_EQ(formatFileSize(1048577), L"1.00 MB");
    EXPECT_EQ(formatFileSize(1536), L"1.5 KB");
}

TEST(DetailsLines, SizeThroughTheFileSystem) {
    const std::string gif = generatedFixture("anim.gif");
    LoadedImage image;
    std::wstring failure;
    ASSERT_TRUE(loadImage(widePath(gif), true, image, failure));
    std::vector<std::wstring> lines = buildDetailsLines(image, 0);
    ASSERT_GE(lines.size(), 4u) << joined(lines);
    EXPECT_EQ(lines[0], L"File:  anim.gif");
    // The expected size is read from the same file at run time, so a regenerated fixture does not
    // break the test.
    EXPECT_EQ(lines[1], L"Size:  " + formatFileSize(std::filesystem::file_size(gif)));
    EXPECT_EQ(lines[2], L"Format:  GIF");
    EXPECT_EQ(lines[3], L"Dimensions:  30 x 20 px");
    EXPECT_EQ(lines[4], L"Frames:  4  (animation)");

    TempDir dir;
    const std::string copy = dir.file("gone.gif");
    std::filesystem::copy_file(gif, copy);
    // Only the path changes; the decoded frames stay. The details must therefore take the size
    // from the file system at the time of the call.
    image.path = widePath(copy);
    // The copy has the same bytes, so its size line equals that of the original.
    EXPECT_EQ(buildDetailsLines(image, 0)[1], lines[1]);
    std::filesystem::remove(copy);
    // With the file gone the size cannot be read, and its line is left out instead of showing a
    // zero. The format line moves up to index 1.
    lines = buildDetailsLines(image, 0);
    EXPECT_EQ(lines[1], L"Format:  GIF") << joined(lines);
}
