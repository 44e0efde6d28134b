#include "plugin/detect_string.h"

#include <algorithm>

#include "image/dispatcher.h"

namespace lumora {

const std::vector<std::wstring>& pictureExtensions() {
    static const std::vector<std::wstring> list = {
        L"ani",  L"anm",  L"avif", L"avifs", L"bmp",  L"bpg",  L"cdr",  L"clip", L"clp",  L"cur",  L"dcm",  L"dcx",
        L"dds",  L"emf",  L"exr",  L"flc",  L"fli",  L"flif", L"gif",  L"hdp",  L"hdr",  L"heif", L"heic", L"heics", L"hif",
        L"icl",  L"icns", L"ico",  L"iff",  L"ilbm", L"info", L"jbg",  L"j2c",  L"j2k",  L"jp2",  L"jpc",  L"jpf",  L"jpx",  L"jpg",  L"jpeg",
        L"jpe",  L"jfif", L"jxl",  L"jxr",  L"wdp",  L"lbm",  L"mac",  L"mbm",  L"mng",  L"pam",  L"pbm",
        L"pcd",  L"pcx",  L"pdn",  L"pfm",  L"pgm",  L"pic",  L"png",  L"ppm",  L"psd",  L"psp",  L"qoi",
        L"ras",  L"rla",  L"rle",  L"sgi",  L"spr",  L"svg",  L"tga",  L"tgs",  L"tif",  L"tiff", L"wbmp",
        L"webp", L"wmf",  L"wpg",  L"xbm",  L"xcf",  L"xpm",  L"sxr",  L"mxr"};
    return list;
}

const std::vector<std::wstring>& archiveExtensions() {
    static const std::vector<std::wstring> list = {L"zip", L"rar", L"7z", L"alz", L"hv3", L"cbz", L"cbr", L"cb7"};
    return list;
}

bool isArchiveExtension(const std::wstring& ext) {
    const auto& list = archiveExtensions();
    return std::find(list.begin(), list.end(), ext) != list.end();
}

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
