// A new format touches:
//   - a row here (its extensions, name, route, and whether it is announced and a picture);
//   - its FormatRoute in core/formats.h, when no route it has reads it;
//   - its decoder in decoders/ and, for a decoder of bytes into one frame, a row of kByteDecoders
//     in load/dispatcher.cpp (any other route is a case of tryRoute there);
//   - its test in tests/decoders/ and its fuzz target in fuzz/ with seeds in fuzz/corpus/;
//   - tests/fixtures/detect_strings.tsv, recorded anew, when the row is announced.
#include "core/formats.h"

namespace lumora {

namespace {

// Holds one constant table of extensions and answers each question about a format by scanning it
// from the top. Yes-or-no tests go through findFormat to a single row and read its route or
// picture flag, while the list functions filter the whole table once and keep the result for the
// life of the process. Row order therefore shows in the lists, and a new row reaches lookups and
// lists without further code here. The last column has its own order: info carries 4 although it
// stands before lbm, which carries 3.
constexpr FormatInfo kFormats[] = {
    {L"ani", L"ANI (animated cursor)", FormatRoute::AnimatedCursor, true, true, 0},
    {L"anm", nullptr, FormatRoute::Platform, true, true, 0},
    {L"apng", nullptr, FormatRoute::Platform, true, true, 0},  // animated PNGs found by their chunks
    {L"avif", nullptr, FormatRoute::Avif, true, true, 0},
    {L"avifs", nullptr, FormatRoute::Avif, true, true, 0},
    {L"bmp", nullptr, FormatRoute::Platform, true, true, 0},
    {L"bpg", nullptr, FormatRoute::Platform, true, true, 0},
    {L"cdr", nullptr, FormatRoute::Platform, true, true, 0},
    {L"clip", nullptr, FormatRoute::Platform, true, true, 0},
    {L"clp", nullptr, FormatRoute::Platform, true, true, 0},
    {L"cur", L"CUR", FormatRoute::Cursor, true, true, 0},
    {L"dcm", nullptr, FormatRoute::Platform, true, true, 0},
    {L"dcx", L"DCX", FormatRoute::Dcx, true, true, 0},
    {L"dds", nullptr, FormatRoute::Platform, true, true, 0},
    {L"emf", L"EMF", FormatRoute::Emf, true, true, 0},
    {L"exr", L"OpenEXR (HDR, tone mapped)", FormatRoute::Exr, true, true, 0},
    {L"flc", nullptr, FormatRoute::Platform, true, true, 0},
    {L"fli", nullptr, FormatRoute::Platform, true, true, 0},
    {L"flif", nullptr, FormatRoute::Platform, true, true, 0},
    {L"gif", nullptr, FormatRoute::Platform, true, true, 0},
    {L"hdp", nullptr, FormatRoute::Platform, true, true, 0},
    {L"hdr", L"Radiance HDR", FormatRoute::Radiance, true, true, 0},
    {L"heif", nullptr, FormatRoute::Heif, true, true, 0},
    {L"heic", nullptr, FormatRoute::Heif, true, true, 0},
    {L"heics", nullptr, FormatRoute::Heif, true, true, 0},
    {L"hif", nullptr, FormatRoute::Heif, true, true, 0},
    {L"icl", nullptr, FormatRoute::Platform, true, true, 0},
    {L"icns", L"ICNS", FormatRoute::Icns, true, true, 0},
    {L"ico", nullptr, FormatRoute::Platform, true, true, 0},
    {L"iff", L"IFF ILBM (Amiga)", FormatRoute::Ilbm, true, true, 1},
    {L"ilbm", L"IFF ILBM (Amiga)", FormatRoute::Ilbm, true, true, 2},
    {L"info", nullptr, FormatRoute::AmigaIcon, true, true, 4},
    {L"jbg", nullptr, FormatRoute::Platform, true, true, 0},
    {L"j2c", nullptr, FormatRoute::Jpeg2000, true, true, 0},
    {L"j2k", nullptr, FormatRoute::Jpeg2000, true, true, 0},
    {L"jp2", nullptr, FormatRoute::Jpeg2000, true, true, 0},
    {L"jpc", nullptr, FormatRoute::Jpeg2000, true, true, 0},
    {L"jpf", nullptr, FormatRoute::Jpeg2000, true, true, 0},
    {L"jpx", nullptr, FormatRoute::Jpeg2000, true, true, 0},
    {L"jpg", nullptr, FormatRoute::Platform, true, true, 0},
    {L"jpeg", nullptr, FormatRoute::Platform, true, true, 0},
    {L"jpe", nullptr, FormatRoute::Platform, true, true, 0},
    {L"jfif", nullptr, FormatRoute::Platform, true, true, 0},
    {L"jxl", nullptr, FormatRoute::JpegXl, true, true, 0},
    {L"jxr", nullptr, FormatRoute::Platform, true, true, 0},
    {L"wdp", nullptr, FormatRoute::Platform, true, true, 0},
    {L"lbm", L"IFF ILBM (Amiga)", FormatRoute::Ilbm, true, true, 3},
    {L"mac", L"MacPaint", FormatRoute::MacPaint, true, true, 0},
    {L"mbm", nullptr, FormatRoute::Platform, true, true, 0},
    {L"mng", nullptr, FormatRoute::Platform, true, true, 0},
    {L"pam", L"Netpbm", FormatRoute::Netpbm, true, true, 0},
    {L"pbm", L"Netpbm", FormatRoute::Netpbm, true, true, 0},
    {L"pcd", nullptr, FormatRoute::Platform, true, true, 0},
    {L"pcx", L"PCX", FormatRoute::Pcx, true, true, 0},
    {L"pdn", nullptr, FormatRoute::Platform, true, true, 0},
    {L"pfm", L"Netpbm", FormatRoute::Netpbm, true, true, 0},
    {L"pgm", L"Netpbm", FormatRoute::Netpbm, true, true, 0},
    {L"pic", L"Softimage PIC", FormatRoute::StbImage, true, true, 0},
    {L"png", nullptr, FormatRoute::Platform, true, true, 0},
    {L"ppm", L"Netpbm", FormatRoute::Netpbm, true, true, 0},
    {L"psb", nullptr, FormatRoute::Psd, true, true, 0},
    {L"psd", nullptr, FormatRoute::Psd, true, true, 0},
    {L"psp", nullptr, FormatRoute::Platform, true, true, 0},
    {L"qoi", L"QOI", FormatRoute::Qoi, true, true, 0},
    {L"ras", L"Sun Raster", FormatRoute::SunRaster, true, true, 0},
    {L"rla", nullptr, FormatRoute::Platform, true, true, 0},
    {L"rle", nullptr, FormatRoute::Platform, true, true, 0},
    {L"sgi", L"SGI", FormatRoute::Sgi, true, true, 0},
    {L"spr", nullptr, FormatRoute::Platform, true, true, 0},
    {L"svg", L"SVG", FormatRoute::Svg, true, true, 0},
    {L"tga", L"TGA", FormatRoute::StbImage, true, true, 0},
    {L"tgs", nullptr, FormatRoute::Platform, true, true, 0},
    {L"tif", nullptr, FormatRoute::Tiff, true, true, 0},
    {L"tiff", nullptr, FormatRoute::Tiff, true, true, 0},
    {L"wbmp", L"WBMP", FormatRoute::Wbmp, true, true, 0},
    {L"webp", nullptr, FormatRoute::Webp, true, true, 0},
    {L"wmf", L"WMF", FormatRoute::Wmf, true, true, 0},
    {L"wpg", nullptr, FormatRoute::Platform, true, true, 0},
    {L"xbm", L"XBM", FormatRoute::Xbm, true, true, 0},
    {L"xcf", nullptr, FormatRoute::Platform, true, true, 0},
    {L"xpm", L"XPM", FormatRoute::Xpm, true, true, 0},
    {L"sxr", nullptr, FormatRoute::Platform, true, true, 0},
    {L"mxr", nullptr, FormatRoute::Platform, true, true, 0},
    {L"3fr", nullptr, FormatRoute::CameraRaw, true, true, 0},
    {L"arw", nullptr, FormatRoute::CameraRaw, true, true, 0},
    {L"bay", nullptr, FormatRoute::CameraRaw, true, true, 0},
    {L"bmq", nullptr, FormatRoute::CameraRaw, true, true, 0},
    {L"cap", nullptr, FormatRoute::CameraRaw, true, true, 0},
    {L"cine", nullptr, FormatRoute::CameraRaw, true, true, 0},
    {L"cr2", nullptr, FormatRoute::CameraRaw, true, true, 0},
    {L"cr3", nullptr, FormatRoute::CameraRaw, true, true, 0},
    {L"crw", nullptr, FormatRoute::CameraRaw, true, true, 0},
    {L"cs1", nullptr, FormatRoute::CameraRaw, true, true, 0},
    {L"dc2", nullptr, FormatRoute::CameraRaw, true, true, 0},
    {L"dcr", nullptr, FormatRoute::CameraRaw, true, true, 0},
    {L"dng", nullptr, FormatRoute::CameraRaw, true, true, 0},
    {L"erf", nullptr, FormatRoute::CameraRaw, true, true, 0},
    {L"fff", nullptr, FormatRoute::CameraRaw, true, true, 0},
    {L"gpr", nullptr, FormatRoute::CameraRaw, true, true, 0},
    {L"ia", nullptr, FormatRoute::CameraRaw, true, true, 0},
    {L"iiq", nullptr, FormatRoute::CameraRaw, true, true, 0},
    {L"k25", nullptr, FormatRoute::CameraRaw, true, true, 0},
    {L"kc2", nullptr, FormatRoute::CameraRaw, true, true, 0},
    {L"kdc", nullptr, FormatRoute::CameraRaw, true, true, 0},
    {L"mdc", nullptr, FormatRoute::CameraRaw, true, true, 0},
    {L"mef", nullptr, FormatRoute::CameraRaw, true, true, 0},
    {L"mos", nullptr, FormatRoute::CameraRaw, true, true, 0},
    {L"mrw", nullptr, FormatRoute::CameraRaw, true, true, 0},
    {L"nef", nullptr, FormatRoute::CameraRaw, true, true, 0},
    {L"nrw", nullptr, FormatRoute::CameraRaw, true, true, 0},
    {L"orf", nullptr, FormatRoute::CameraRaw, true, true, 0},
    {L"ori", nullptr, FormatRoute::CameraRaw, true, true, 0},
    {L"pef", nullptr, FormatRoute::CameraRaw, true, true, 0},
    {L"ptx", nullptr, FormatRoute::CameraRaw, true, true, 0},
    {L"pxn", nullptr, FormatRoute::CameraRaw, true, true, 0},
    {L"qtk", nullptr, FormatRoute::CameraRaw, true, true, 0},
    {L"raf", nullptr, FormatRoute::CameraRaw, true, true, 0},
    {L"raw", nullptr, FormatRoute::CameraRaw, true, true, 0},
    {L"rdc", nullptr, FormatRoute::CameraRaw, true, true, 0},
    {L"rw1", nullptr, FormatRoute::CameraRaw, true, true, 0},
    {L"rw2", nullptr, FormatRoute::CameraRaw, true, true, 0},
    {L"rwl", nullptr, FormatRoute::CameraRaw, true, true, 0},
    {L"sr2", nullptr, FormatRoute::CameraRaw, true, true, 0},
    {L"srf", nullptr, FormatRoute::CameraRaw, true, true, 0},
    {L"srw", nullptr, FormatRoute::CameraRaw, true, true, 0},
    {L"sti", nullptr, FormatRoute::CameraRaw, true, true, 0},
    {L"x3f", nullptr, FormatRoute::CameraRaw, true, true, 0},
    {L"zip", nullptr, FormatRoute::Archive, true, false, 0},
    {L"rar", nullptr, FormatRoute::Archive, true, false, 0},
    {L"7z", nullptr, FormatRoute::Archive, true, false, 0},
    {L"alz", nullptr, FormatRoute::Archive, true, false, 0},
    {L"hv3", nullptr, FormatRoute::Archive, true, false, 0},
    {L"cbz", nullptr, FormatRoute::Archive, true, false, 0},
    {L"cbr", nullptr, FormatRoute::Archive, true, false, 0},
    {L"cb7", nullptr, FormatRoute::Archive, true, false, 0},
    {L"ham", L"IFF ILBM (Amiga)", FormatRoute::Ilbm, false, false, 0},
    {L"ham8", L"IFF ILBM (Amiga)", FormatRoute::Ilbm, false, false, 0},
};

// Walks the table once and copies the extension of each row that `take` accepts, so the result
// keeps table order. `take` is a plain function pointer: a lambda passed here converts to it only
// while it captures nothing, so a filter can depend on the row alone.
std::vector<std::wstring> extensionsWhere(bool (*take)(const FormatInfo&)) {
    std::vector<std::wstring> list;
    for (const FormatInfo& f : kFormats) {
        if (take(f)) list.emplace_back(f.extension);
    }
    return list;
}

// Tests the route of one extension by way of its row. The null check comes first because an
// unknown extension has no row; it yields false, the same answer as a known extension with another
// route. For example, "zip" with Archive gives true, while "png" with Archive and an unlisted
// "txt" both give false.
bool hasRoute(const std::wstring& ext, FormatRoute route) {
    const FormatInfo* f = findFormat(ext);
    return f && f->route == route;
}

}  // namespace

// The span takes its length from the array, so added rows are counted without a change here. It
// views static storage and stays valid while the program runs, as do the row pointers from
// findFormat.
std::span<const FormatInfo> formatTable() { return kFormats; }

// Linear search that returns the first matching row, so if an extension were entered twice the
// later row would never be found here, though the lists would show it twice. The pointer refers
// into the constant table; callers neither free it nor need to copy the row.
const FormatInfo* findFormat(const std::wstring& ext) {
    for (const FormatInfo& f : kFormats) {
        // Compares the text exactly, not the pointers. The caller must have lowered the case and
        // dropped the dot: "jpg" matches, "JPG" and ".jpg" run through the whole table and end at
        // null, as does an empty string.
        if (ext == f.extension) return &f;
    }
    return nullptr;
}

// Reads the picture flag, not the route, so the answer differs from membership in
// pictureExtensions: "cr2" is true here but stands in rawExtensions instead. "zip" is false by its
// flag, and an unknown extension is false because it has no row. "ham" is also false, although
// findFormat knows it and gives it the Ilbm route.
bool isPictureExtension(const std::wstring& ext) {
    const FormatInfo* f = findFormat(ext);
    return f && f->picture;
}

const std::vector<std::wstring>& pictureExtensions() {
    // Built on the first call and then shared; the language makes this initialization safe when
    // several threads arrive at once. Callers get a reference to the one list, so it costs no copy
    // and stays valid until the statics are destroyed at exit.
    static const std::vector<std::wstring> list = extensionsWhere([](const FormatInfo& f) {
        // Three conditions are needed. Without the first, "ham" and "ham8" would enter the list,
        // as they have a picture route but are not announced. The other two keep out camera RAW
        // and archives, which are announced too and have lists of their own. With the present
        // rows, this list and rawExtensions together hold exactly the extensions
        // isPictureExtension accepts, so a caller wanting all of them must join the two.
        return f.announced && f.route != FormatRoute::CameraRaw && f.route != FormatRoute::Archive;
    });
    return list;
}

const std::vector<std::wstring>& archiveExtensions() {
    // Filters by route alone, without looking at the announced flag, so an archive row that is not
    // announced would still be listed. The present rows give "zip" first and "cb7" last.
    static const std::vector<std::wstring> list =
        extensionsWhere([](const FormatInfo& f) { return f.route == FormatRoute::Archive; });
    return list;
}

// Asks the table directly instead of searching archiveExtensions. Both rest on the same route, so
// they agree for every extension, and this test does not cause the list to be built.
bool isArchiveExtension(const std::wstring& ext) { return hasRoute(ext, FormatRoute::Archive); }

// Selected by route, like the archive list, and runs from "3fr" to "x3f" in table order. None of
// these appear in pictureExtensions, whose filter excludes the same route.
const std::vector<std::wstring>& rawExtensions() {
    static const std::vector<std::wstring> list =
        extensionsWhere([](const FormatInfo& f) { return f.route == FormatRoute::CameraRaw; });
    return list;
}

// True for the extensions in rawExtensions and no others. A row moved to another route, say "dng"
// to Tiff, would leave this test and that list together and, while announced, enter
// pictureExtensions.
bool isRawExtension(const std::wstring& ext) { return hasRoute(ext, FormatRoute::CameraRaw); }

}  // namespace lumora
