#include "plugin/detect_string.h"

#include "core/formats.h"

namespace lumora {

namespace {

// |EXT="JPEG": upper case in the C locale, one byte per character.
std::string termFor(const std::wstring& ext, bool first) {
    std::string term = first ? "EXT=\"" : "|EXT=\"";
    for (wchar_t c : ext) {
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
        term += static_cast<char>(c);
    }
    term += '"';
    return term;
}

}  // namespace

std::string buildDetectString(int32_t bufferSize) {
    std::string expression = kDetectPrefix;
    bool first = true;
    for (const auto* table : {&pictureExtensions(), &rawExtensions(), &archiveExtensions()}) {
        for (const std::wstring& ext : *table) {
            const std::string term = termFor(ext, first);
            // The two closing parentheses are reserved in every test; a term that does not fit is
            // skipped and a later, shorter one may still go in.
            if (static_cast<int64_t>(expression.size() + term.size()) + 2 < bufferSize) {
                expression += term;
                first = false;
            }
        }
    }
    expression += "))";
    return expression;
}

}  // namespace lumora
