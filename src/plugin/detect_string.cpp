#include "plugin/detect_string.h"

#include <algorithm>
#include <vector>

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

// IFF pictures by their FORM header: ILBM and the PBM variant.
constexpr const char* kIffContent = "([0]=\"FORM\" & ([8]=\"ILBM\"|[8]=\"PBM \"))";

std::string detectPrefix() {
    std::vector<const FormatInfo*> byName;
    for (const FormatInfo& f : formatTable()) {
        if (f.byNameOrder) byName.push_back(&f);
    }
    std::sort(byName.begin(), byName.end(), [](const FormatInfo* a, const FormatInfo* b) { return a->byNameOrder < b->byNameOrder; });
    std::string prefix = "(";
    for (const FormatInfo* f : byName) prefix += termFor(f->extension, false).substr(1) + "|";
    prefix += kIffContent;
    prefix += ")|(MULTIMEDIA & (";
    return prefix;
}

}  // namespace

const std::string kDetectPrefix = detectPrefix();

std::string buildDetectString(int32_t bufferSize) {
    std::string expression = kDetectPrefix;
    bool first = true;
    for (const FormatInfo& format : formatTable()) {
        if (!format.announced) continue;
        const std::string term = termFor(format.extension, first);
        // The two closing parentheses are reserved in every test; a term that does not fit is
        // skipped and a later, shorter one may still go in.
        if (static_cast<int64_t>(expression.size() + term.size()) + 2 < bufferSize) {
            expression += term;
            first = false;
        }
    }
    expression += "))";
    return expression;
}

}  // namespace lumora
