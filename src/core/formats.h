// The one table of formats: every extension the program knows, with the name the loader gives
// it, the route that loads it, whether the detection expression announces it and whether batch
// conversion and archive pages take it. The detection expression, the loader's routes and the
// picture tests of folders and archives are all read from it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace lumora {

// How the loader reads a file of the extension before the platform decoder is tried.
enum class FormatRoute : uint8_t {
    Platform,        // no built-in route: the platform decoder, then stb_image
    Svg,
    Webp,            // libwebp; what it refuses goes on to the platform decoder
    Avif,            // libheif with dav1d, the same way
    Heif,            // libheif with libde265, the same way
    JpegXl,          // libjxl, the same way
    Jpeg2000,        // OpenJPEG, the same way
    Tiff,            // libtiff, the same way; a file it finds damaged is refused
    Qoi,
    Ilbm,
    Netpbm,
    Pcx,
    Dcx,             // the first page, as PCX
    Xbm,
    Xpm,
    Wbmp,
    SunRaster,
    Sgi,
    MacPaint,
    Radiance,        // stb_image's float reader, tone mapped
    StbImage,        // stb_image, under the row's name
    Psd,             // Photoshop documents, PSD and PSB
    Exr,
    AmigaIcon,
    Icns,
    AnimatedCursor,
    Emf,             // played back by the platform
    Wmf,
    Cursor,          // read by the platform as an icon
    CameraRaw,       // LibRaw, then the platform decoder, then the embedded preview
    Archive,         // unpacked into pages
};

struct FormatInfo {
    const wchar_t* extension;    // lower case, no dot
    const wchar_t* displayName;  // the format name the route gives; null when the decoder or platform names it
    FormatRoute route;
    bool announced;              // a term of the detection expression's multimedia part
    bool picture;                // batch conversion and archive pages take it
    uint8_t byNameOrder;         // 1, 2, ...: also named in the expression's unconditional part, in that order
};

// Every row, in the detection expression's order: pictures, camera RAW, archives, then the names
// the loader reads without announcing them.
std::span<const FormatInfo> formatTable();
// The row of a lower-case extension; null when the program does not know it.
const FormatInfo* findFormat(const std::wstring& ext);

// A picture that batch conversion and archive pages take (camera RAW included).
bool isPictureExtension(const std::wstring& ext);

// Lower-case extensions without dots, in table order.
const std::vector<std::wstring>& pictureExtensions();
const std::vector<std::wstring>& archiveExtensions();  // also the archive-mode list
bool isArchiveExtension(const std::wstring& ext);

// The camera RAW extensions.
const std::vector<std::wstring>& rawExtensions();
bool isRawExtension(const std::wstring& ext);

}  // namespace lumora
