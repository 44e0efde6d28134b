// What the fixed headers of the files the platform decoder reads say about the picture's size,
// read without that decoder (some decode the whole picture as soon as they are opened, and a
// header may claim a picture no memory can hold), and the few bytes of a file that holds them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/formats.h"
#include "core/image_model.h"

namespace lumora {

// The file's first bytes that a header is looked for in.
inline constexpr uint32_t kPictureHeaderBytes = 1u << 20;

// The size the header claims, stored orientation. `exact`: the picture is of that size (JPEG,
// PNG, BMP); false for a GIF, whose logical screen may be larger than any of its frames.
struct ClaimedSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool exact = false;
    uint64_t pixels() const { return uint64_t{width} * height; }
};

// False when the bytes start no JPEG (its first start of frame), PNG (IHDR), GIF (logical
// screen) or BMP (an info header of 40 bytes or more) header that names a size above 0.
bool claimedPictureSize(ByteView head, ClaimedSize& size);

// True when a frame of `pixels` (four bytes each) fits the budget of the load in progress on
// this thread, or without one the process-wide budget.
bool fitsMemoryBudget(uint64_t pixels);

// For the routes of the built-in libraries that take long to decode (WebP, AVIF, HEIF, JPEG XL,
// JPEG 2000, TIFF): true when the first bytes are the start of such a file, with the size its
// header claims where the first bytes say it (width 0 where they do not: HEIF keeps its sizes in a
// meta box that may follow the picture data, a TIFF's first directory may lie at its end). False
// for every other route.
bool libraryPictureHeader(FormatRoute route, ByteView head, ClaimedSize& size);

// An ISO base media file's (HEIF, AVIF) primary picture size from its meta box: the spatial
// extents property of the primary item; false when the first bytes do not hold it.
bool heifPrimarySize(ByteView head, uint32_t& width, uint32_t& height);

// For the other built-in routes whose files start with a mark of their own (QOI, ILBM, Netpbm,
// PCX, DCX, XPM, XBM, Sun Raster, SGI, Radiance, OpenEXR, ICNS, ANI, Amiga icons, EMF, WMF,
// SVG): true when the first bytes carry it. False for the routes without one.
bool builtInPictureHeader(FormatRoute route, ByteView head);

// The TIFF-structured header most camera RAW files start with ("II" or "MM", then 42, or the
// marks of Olympus' "IIRO", "IIRS", "MMOR" and Panasonic's "IIU\0"), whose first directory lies
// behind the header and names at least one entry. A directory beyond the first bytes is taken on
// trust when they are only the file's first kPictureHeaderBytes. Also the other containers LibRaw
// reads: Canon's CR3 (ISO media file of brand "crx "), CRW ("HEAPCCDR" behind "II"), Fujifilm's RAF
// ("FUJIFILM"), Minolta's MRW ("\0MRM") and Sigma's X3F ("FOVb").
bool rawContainerHeader(ByteView head);

// A JPEG by its first three bytes, for the files the platform decoder would otherwise read.
bool startsWithJpegMarker(ByteView bytes);

// A JPEG's segments up to and including its first start-of-scan header, then an end of image;
// empty when the markers do not lead there.
std::vector<uint8_t> jpegHeaderSegments(ByteView bytes);

// Up to `limit` bytes from the start of the file; false when it cannot be opened.
bool readFilePrefix(const std::wstring& path, uint32_t limit, std::vector<uint8_t>& bytes);

}  // namespace lumora
