#include "core/formats.h"

#include <algorithm>

namespace lumora {

const std::vector<std::wstring>& pictureExtensions() {
    static const std::vector<std::wstring> list = {
        L"ani",  L"anm",  L"avif", L"bmp",  L"bpg",  L"cdr",  L"clip", L"clp",  L"cur",  L"dcm",  L"dcx",
        L"dds",  L"emf",  L"exr",  L"flc",  L"fli",  L"flif", L"gif",  L"hdp",  L"hdr",  L"heif", L"heic",
        L"icl",  L"icns", L"ico",  L"iff",  L"ilbm", L"info", L"jbg",  L"jp2",  L"jpc",  L"jpg",  L"jpeg",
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

const std::vector<std::wstring>& rawExtensions() {
    static const std::vector<std::wstring> list = {
        L"3fr", L"arw", L"bay", L"bmq", L"cap", L"cine", L"cr2", L"cr3", L"crw", L"cs1", L"dc2",
        L"dcr", L"dng", L"erf", L"fff", L"gpr", L"ia",  L"iiq", L"k25", L"kc2", L"kdc", L"mdc",
        L"mef", L"mos", L"mrw", L"nef", L"nrw", L"orf", L"ori", L"pef", L"ptx", L"pxn", L"qtk",
        L"raf", L"raw", L"rdc", L"rw1", L"rw2", L"rwl", L"sr2", L"srf", L"srw", L"sti", L"x3f"};
    return list;
}

bool isRawExtension(const std::wstring& ext) {
    const auto& list = rawExtensions();
    return std::find(list.begin(), list.end(), ext) != list.end();
}

}  // namespace lumora
