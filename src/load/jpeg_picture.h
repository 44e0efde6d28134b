// A JPEG as libjpeg-turbo reads it, turned into a loaded picture: its description from the
// header segments (and the platform's metadata, where there is a platform), its colours through
// its own ICC profile, and a picture whose data ends early kept as far as it goes.
#pragma once

#include <string>

#include "colour/colour_engine.h"
#include "core/image_model.h"
#include "load/jpeg_turbo.h"
#include "load/platform.h"

namespace lumora {

// Everything the header says about the picture but its pixels: path, format name, orientation,
// no transparency, the profile's name.
void describeFromJpegHeader(const std::wstring& path, const JpegHeader& header, LoadedImage& image);

// As describeFromJpegHeader, with what the platform reads from the header segments (container,
// pixel format, metadata lines); the file's own Exif orientation decides.
void describeJpegPicture(const std::wstring& path, ByteView bytes, const JpegHeader& header,
                         const ImagingPlatform& platform, LoadedImage& image);

// The frame's colours in sRGB through the header's ICC profile when the switch asks for it; the
// profile's name into `description` either way. A CMYK picture's profile is left to the decode
// (JpegDecodeOptions::cmykProfile).
void convertJpegColours(Frame& frame, const JpegHeader& header, bool colorManagement, ColourConverter& converter,
                        std::wstring* description = nullptr);

// True for a header that libjpeg-turbo's route takes: a CMYK picture with a profile goes through
// the routes that convert its own ink values instead.
bool jpegRouteTakes(const JpegHeader& header);

// The picture at the largest DCT scale M/8 whose frame fits the load's budget (M from 8 down
// to 1); when even 1/8 does not fit, the 1/8 rows area-averaged a row at a time into the
// largest frame that does. `reduced` says whether the frame is smaller than the picture. The
// library's own memory (a progressive file's coefficients) is held to what the budget has left.
// Whether a JPEG file of `fileBytes` can hold the picture its header claims, so that decoding it
// smaller is worth a frame: a Huffman-coded JPEG spends at least one bit on the DC coefficient of
// every 8 x 8 block of its first component. A file far too small for its claim (64 bytes of data
// claiming 64507 x 64507) is damaged or hostile: it is refused like any picture beyond the budget
// rather than given a reduced frame of a gigabyte. Arithmetic coding has no such floor: true.
bool jpegCanHoldItsPicture(uint64_t fileBytes, const JpegHeader& header);

JpegDecodeResult decodeJpegToFit(ByteView bytes, const JpegHeader& header, const JpegDecodeOptions& options, Frame& frame,
                                 bool& reduced);

// The whole picture at full size (reduced to fit the memory budget when it does not, unless the
// context is fullSizeOnly), described and colour-managed (CMYK and YCCK pictures through
// their CMYK profile). A picture whose data ends early
// or is damaged keeps what the library decoded (the rest filled in by it) and is marked
// incomplete. False when the library refuses the file; throws LoadCancelled when asked to stop.
bool decodeJpegPicture(const std::wstring& path, ByteView bytes, bool colorManagement, const ImagingPlatform& platform,
                       LoadedImage& image);

}  // namespace lumora
