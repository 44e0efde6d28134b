/*
 * Converts between wide strings and UTF-8, formats wide text and splits paths. Both conversions
 * choose at compile time by the size of wchar_t: with 2 bytes, code points from 0x10000 up are
 * surrogate pairs, otherwise one element holds one code point. The path functions share
 * lastSeparator and so agree on what ends a folder.
 */
#include "core/text.h"

#include <cwchar>
#include <vector>

namespace lumora {

std::string toUtf8(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = static_cast<uint32_t>(text[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            // A high surrogate is joined only with a low one directly behind it: D83D DE00 gives
            // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
                const uint32_t low = static_cast<uint32_t>(text[i + 1]);
                if (low >= 0xDC00 && low < 0xE000) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
        }
        // The lead byte tells the length and each later byte carries six bits: 0x20AC becomes E2
        // 82 AC.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::wstring fromUtf8(const std::string& text) {
    std::wstring out;
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        // Stays U+FFFD for a stray continuation byte or a lead byte from 0xF8 up; just that one
        // byte is consumed.
        uint32_t c = 0xFFFD;
        size_t extra = 0;
        if (b < 0x80) { c = b; }
        else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; extra = 1; }
        else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; extra = 2; }
        else if ((b & 0xF8) == 0xF0) { c = b & 0x07; extra = 3; }
        ++i;
        for (size_t k = 0; k < extra; ++k, ++i) {
            // The break skips ++i, so the byte that does not fit is read again as the start of the
            // next character: C3 41 gives U+FFFD and then 'A'.
            if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) { c = 0xFFFD; break; }
            c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
        }
        if constexpr (sizeof(wchar_t) == 2) {
            if (c >= 0x10000) {
                c -= 0x10000;
                out += static_cast<wchar_t>(0xD800 + (c >> 10));
                out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
                continue;
            }
        }
        out += static_cast<wchar_t>(c);
    }
    return out;
}

// vswprintf reports a short buffer as a negative result without the length needed, so the buffer
// grows fourfold and the call is repeated. A formatting error looks the same, which is why growth
// has an end: after a failed try with 2^26 elements the result is empty. The argument list is
// restarted for each try because a call uses it up.
std::wstring formatWide(const wchar_t* format, ...) {
    std::vector<wchar_t> buffer(256);
    for (;;) {
        va_list args;
        va_start(args, format);
        const int n = std::vswprintf(buffer.data(), buffer.size(), format, args);
        va_end(args);
        if (n >= 0 && static_cast<size_t>(n) < buffer.size()) return std::wstring(buffer.data(), static_cast<size_t>(n));
        if (buffer.size() > (1u << 24)) return std::wstring();
        buffer.resize(buffer.size() * 4);
    }
}

static size_t lastSeparator(const std::wstring& path) {
    return path.find_last_of(L"\\/");
}

std::wstring fileNameOf(const std::wstring& path) {
    const size_t sep = lastSeparator(path);
    return sep == std::wstring::npos ? path : path.substr(sep + 1);
}

// Only the last extension goes: "a.tar.gz" gives "a.tar", and ".profile" gives an empty stem.
std::wstring stemOf(const std::wstring& path) {
    const std::wstring name = fileNameOf(path);
    const size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos ? name : name.substr(0, dot);
}

std::wstring folderOf(const std::wstring& path) {
    const size_t sep = lastSeparator(path);
    return sep == std::wstring::npos ? std::wstring(L".") : path.substr(0, sep);
}

std::wstring fileExtension(const std::wstring& path) {
    const size_t dot = path.rfind(L'.');
    if (dot == std::wstring::npos) return std::wstring();
    const size_t sep = lastSeparator(path);
    // The last dot belongs to a folder name, as in "dir.v2/readme".
    if (sep != std::wstring::npos && sep > dot) return std::wstring();
    std::wstring ext = path.substr(dot + 1);
    for (wchar_t& c : ext) {
        // Only ASCII letters are lowered, so the result does not depend on the locale.
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return ext;
}

}  // namespace lumora
