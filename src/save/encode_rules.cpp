/*
 * Maps between format codes, file extensions and the save dialog's filters, and prepares pixels
 * for encoders that take no alpha or want a palette. saveDialogFilter and resolveSaveTarget belong
 * together: the second turns a filter index back into a format by the order in which the first
 * lists them, so both need the same offerSameFormat.
 */
#include "save/encode_rules.h"

#include <unordered_map>

#include "core/pixels.h"
#include "core/text.h"

namespace lumora {

const wchar_t* extensionFor(int32_t format) {
    switch (format) {
        case kJpeg: return L".jpg";
        case kBmp: return L".bmp";
        case kTiff: return L".tif";
        default: return L".png";
    }
}

std::optional<int32_t> formatFromExtension(const std::wstring& e) {
    if (e == L"png") return kPng;
    if (e == L"jpg" || e == L"jpeg" || e == L"jpe" || e == L"jfif") return kJpeg;
    if (e == L"bmp") return kBmp;
    if (e == L"tif" || e == L"tiff") return kTiff;
    return std::nullopt;
}

std::wstring saveDialogFilter(bool offerSameFormat) {
    std::wstring filter;
    auto add = [&](const wchar_t* name, const wchar_t* pattern) {
        filter += name;
        // Appended as a single character, since a NUL inside a string literal would end the text
        // there.
        filter += L'\0';
        filter += pattern;
        filter += L'\0';
    };
    if (offerSameFormat) add(L"Same format as original (lossless)", L"*.*");
    add(L"PNG", L"*.png");
    add(L"JPEG", L"*.jpg;*.jpeg");
    add(L"BMP", L"*.bmp");
    add(L"TIFF", L"*.tif;*.tiff");
    filter += L'\0';
    return filter;
}

SaveTarget resolveSaveTarget(const std::wstring& typedPath, uint32_t chosenFilter, bool offerSameFormat) {
    SaveTarget target;
    target.path = typedPath;
    // Makes k equal to the format code: PNG is filter 2 with the same-format entry and filter 1
    // without it, and k is 1 both times. The signed type keeps filter 0 from wrapping round.
    const int64_t k = static_cast<int64_t>(chosenFilter) - (offerSameFormat ? 1 : 0);
    if (auto format = formatFromExtension(fileExtension(typedPath))) {
        target.format = *format;  // the typed extension wins over the chosen filter
    } else if (k <= 0) {
        target.format = kSameFormat;
    } else {
        target.format = k <= 3 ? static_cast<int32_t>(k) : kTiff;
        target.path += extensionFor(target.format);
    }
    return target;
}

// The frame must hold width x height x 4 bytes, which is not checked here. A channel of 100 at
// alpha 128 becomes 100 + 255 - 128 = 227.
std::vector<uint8_t> flattenOntoWhite(const Frame& frame) {
    const size_t count = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height);
    std::vector<uint8_t> out(count * 3);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = frame.pixels.data() + i * 4;
        for (int c = 0; c < 3; ++c) out[i * 3 + c] = overWhite(p[c], p[3]);
    }
    return out;
}

std::optional<IndexedPicture> buildExactPalette(const uint32_t* pixels, size_t count) {
    IndexedPicture picture;
    picture.indices.resize(count);
    std::unordered_map<uint32_t, uint8_t> index;
    index.reserve(512);
    for (size_t i = 0; i < count; ++i) {
        // The new index is the palette size before the colour is added. For a 257th colour the
        // cast wraps to 0, but the function returns before that index is used.
        auto [it, added] = index.try_emplace(pixels[i], static_cast<uint8_t>(picture.palette.size()));
        if (added) {
            if (picture.palette.size() == 256) return std::nullopt;
            picture.palette.push_back(pixels[i]);
        }
        picture.indices[i] = it->second;
    }
    return picture;
}

}  // namespace lumora
