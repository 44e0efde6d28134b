// TIFF through libtiff: stripped and tiled files, classic and BigTIFF, 1 to 32 bits per integer
// sample and 16, 24, 32 or 64-bit floating point (tone mapped), grey, palette, RGB with or
// without alpha (associated or not), CMYK and CIELab through the colour engine, JPEG-compressed
// YCbCr; every compression the linked libtiff has. Pages are frames (not an animation); a
// reduced-resolution page or SubIFD of the first picture can be decoded on its own as a preview.
// Strips and tiles are decoded one at a time into bands of rows, each buffer checked against the
// load's memory budget first; the load's cancel flag is looked at between them. libtiff's errors
// and warnings are never printed: its first error becomes the failure text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/image_model.h"

namespace lumora {

inline constexpr wchar_t kTiffFormatName[] = L"TIFF";
inline constexpr wchar_t kBigTiffFormatName[] = L"BigTIFF";

// What became of a file handed to the decoder.
enum class TiffOutcome {
    Decoded,      // at least one page is in the picture
    Unsupported,  // not a TIFF libtiff opens, or a kind of page this decoder does not convert: another decoder may
    Damaged,      // a TIFF whose structure or data is broken (a directory loop, a strip cut short): refused
};

// One tag of the first page's directory or of its Exif directory, for the details: `path` in the
// platform metadata reader's form ("/ifd/{ushort=271}", "/ifd/exif/{ushort=33434}"), the value as
// text, or as a rational (numerator in the low half of `packed`, as the platform reader packs it).
struct TiffField {
    enum class Kind { Text, Rational, SignedRational };
    std::wstring path;
    Kind kind = Kind::Text;
    std::wstring text;
    uint64_t packed = 0;
};

struct TiffDecodeOptions {
    bool colorManagement = true;            // CMYK pages through their embedded profile
    uint64_t maxPixels = kMaxFramePixels;   // lowers the frame limit (the fuzz target keeps to small pictures)
    // Called once the first page is in the picture, with the number of pages the load will try.
    std::function<void(const LoadedImage& image, uint32_t pagesToLoad)> firstPageDone;
    std::vector<TiffField>* fields = nullptr;  // filled with the first page's tags when given
    // Asked before the first page is decoded, with its size and what its decode holds beside the
    // frame: true with a smaller size when the page is to be reduced to it (its rows area-averaged
    // a band at a time as they are decoded, so its full frame is never held); false to decode it
    // at its own size. May throw std::bad_alloc when not even a reduced page fits. Integer pages
    // only (floating point is tone mapped over the whole picture).
    std::function<bool(uint32_t width, uint32_t height, uint64_t workingBytes, int32_t& reducedWidth,
                       int32_t& reducedHeight)>
        reduceFirstPage;
    uint64_t maxReducedSourcePixels = uint64_t{1} << 36;  // the largest first page that is reduced
};

// Appends the file's pages to `image` (format name, pixel format, orientation, ICC profile of an
// RGB or grey first page, profile text). A first page reduced through reduceFirstPage marks the
// picture reducedToFit with the page's own size. Damaged: `problem` holds libtiff's first error (or what
// was found wrong); pages before a damaged later page are kept, and the picture is marked
// incomplete. Throws std::bad_alloc when the budget refuses the first page, LoadCancelled when the
// load is cancelled.
TiffOutcome decodeTiff(ByteView bytes, const TiffDecodeOptions& options, LoadedImage& image, std::wstring& problem);

// What the first bytes of a TIFF say: the size and orientation of the first page when its
// directory lies within them (0 x 0 otherwise). False when the bytes start no TIFF or BigTIFF
// header.
struct TiffHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t orientation = 1;
    bool bigTiff = false;
};
bool readTiffHeader(ByteView head, TiffHeader& header);

// A reduced-resolution version of the first page (a later page marked as reduced, before the
// next full page, or a SubIFD of the first page) of the first page's proportions within 2 %,
// whose size is at least coverWidth x coverHeight and below the first page's: the smallest such
// one goes into `image` as its only frame, with the first page's description (format name,
// orientation, profile). False when there is none or it cannot be decoded. fullWidth/fullHeight
// get the first page's size.
bool decodeTiffReducedPage(ByteView bytes, int32_t coverWidth, int32_t coverHeight, const TiffDecodeOptions& options,
                           LoadedImage& image, uint32_t& fullWidth, uint32_t& fullHeight);

}  // namespace lumora
