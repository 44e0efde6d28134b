/*
 * Turns WIC metadata into the portable values and blocks of metadata.h, and fills a LoadedImage
 * with its orientation and metadata lines. A frame's query reader is first probed for an
 * orientation, then wrapped as a MetadataBlock whose two callbacks feed the portable walk. Each
 * value read becomes a MetadataValue; a nested reader becomes a callback that wraps it the same
 * way once the walk opens it. The callbacks hold COM references of their own, so a block does not
 * depend on the caller keeping its reader.
 */
#include "metadata/metadata_win.h"

#include <propvarutil.h>

#include <algorithm>

#include "core/handles_win.h"

namespace lumora {

namespace {

// The platform's text for a value; empty when it has none.
std::wstring platformText(const PROPVARIANT& value) {
    PWSTR text = nullptr;
    std::wstring result;
    if (SUCCEEDED(PropVariantToStringAlloc(value, &text)) && text) result = text;
    // Runs on the failure path too: CoTaskMemFree accepts null.
    CoTaskMemFree(text);
    return result;
}

}  // namespace

MetadataValue metadataValueOf(const PROPVARIANT& value) {
    switch (value.vt) {
        case VT_UI8: return MetadataValue::ofRational(value.uhVal.QuadPart);
        case VT_I8: return MetadataValue::ofSignedRational(static_cast<uint64_t>(value.hVal.QuadPart));
        case VT_VECTOR | VT_UI8: {
            uint64_t elements[kMaxMetadataElements];
            // Bounds the copy to the local array: a vector of 40 rationals yields the first 16,
            // and a null element pointer yields none.
            const size_t count = value.cauh.pElems ? std::min<size_t>(value.cauh.cElems, kMaxMetadataElements) : 0;
            for (size_t i = 0; i < count; ++i) elements[i] = value.cauh.pElems[i].QuadPart;
            return MetadataValue::ofRationals(elements, count);
        }
        case VT_VECTOR | VT_UI1: return MetadataValue::ofBytes(value.caub.pElems, value.caub.cElems);
        case VT_BLOB: return MetadataValue::ofBytes(value.blob.pBlobData, value.blob.cbSize);
        case VT_UNKNOWN:
            if (value.punkVal) {
                // The callback may run after the variant it came from is gone, so it needs its own
                // reference.
                value.punkVal->AddRef();
                ComPtr<IUnknown> block(value.punkVal);
                return MetadataValue::ofNested([block](MetadataBlock& out) {
                    ComPtr<IWICMetadataQueryReader> reader;
                    return SUCCEEDED(block.as(reader)) && reader && metadataBlockOf(reader.get(), out);
                });
            }
            // A null interface pointer falls through to the text conversion below.
            break;
        default: break;
    }
    return MetadataValue::ofText(platformText(value));
}

bool metadataBlockOf(IWICMetadataQueryReader* reader, MetadataBlock& block) {
    if (!reader) return false;
    ComPtr<IEnumString> names;
    if (FAILED(reader->GetEnumerator(names.put())) || !names) return false;
    // The enumerator keeps its position between calls, so a block's names can be walked only once.
    block.nextName = [names](std::wstring& name) {
        LPOLESTR text = nullptr;
        ULONG fetched = 0;
        const HRESULT hr = names->Next(1, &text, &fetched);
        // Next returns S_FALSE, itself a success code, when the names run out, so SUCCEEDED would
        // not detect the end.
        const bool delivered = hr == S_OK && fetched == 1 && text;
        if (delivered) name = text;
        CoTaskMemFree(text);
        return delivered;
    };
    reader->AddRef();
    ComPtr<IWICMetadataQueryReader> owner(reader);
    block.readValue = [owner](const std::wstring& name, MetadataValue& value) {
        PropVariant v;
        if (FAILED(owner->GetMetadataByName(name.c_str(), &v))) return false;
        value = metadataValueOf(v.value);
        return true;
    };
    return true;
}

void collectMetadataLines(IWICMetadataQueryReader* reader, const std::wstring& prefix,
                          std::vector<std::wstring>& lines, int depth) {
    MetadataBlock block;
    if (metadataBlockOf(reader, block)) collectMetadataLines(block, prefix, lines, depth);
}

void readQueryReaderMetadata(IWICMetadataQueryReader* reader, LoadedImage& image) {
    if (!reader) return;
    // Values of other types, text included, count as 0 and so as absent.
    for (const wchar_t* path : {L"/app1/ifd/{ushort=274}", L"/ifd/{ushort=274}", L"/xmp/tiff:Orientation"}) {
        // The default 0 lies outside 1 to 8, so a missing value moves on to the next path: with no
        // Exif value and a TIFF value of 6, the result is 6.
        const int orientation = readMetadataInteger(reader, path, 0);
        if (isExifOrientation(orientation)) {
            image.orientation = static_cast<uint32_t>(orientation);
            break;
        }
    }
    collectMetadataLines(reader, std::wstring(), image.metadataLines, 0);
}

void readImageMetadata(IWICBitmapFrameDecode* frame, LoadedImage& image) {
    if (!frame) return;
    ComPtr<IWICMetadataQueryReader> reader;
    if (FAILED(frame->GetMetadataQueryReader(reader.put())) || !reader) return;
    readQueryReaderMetadata(reader.get(), image);
}

int readMetadataInteger(IWICMetadataQueryReader* reader, const wchar_t* path, int defaultValue) {
    if (!reader) return defaultValue;
    PropVariant v;
    if (FAILED(reader->GetMetadataByName(path, &v))) return defaultValue;
    switch (v.value.vt) {
        case VT_I2: return v.value.iVal;
        case VT_I4: return v.value.lVal;
        case VT_UI4: return static_cast<int>(v.value.ulVal);
        case VT_UI1: return v.value.bVal;
        case VT_UI2: return v.value.uiVal;
        // VARIANT_TRUE is -1, so a boolean is normalised to 1 or 0.
        case VT_BOOL: return v.value.boolVal ? 1 : 0;
        default: return defaultValue;
    }
}

}  // namespace lumora
