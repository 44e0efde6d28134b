// Thumbnails for the file manager's thumbnail view: the picture upright, fitted into the size the
// host asks for without padding or enlarging, flattened onto white, from the first frame only.
// Only what the size needs is decoded: JPEGs at the smallest DCT scale (or their Exif preview)
// that still covers the thumbnail, their ICC profile applied to the reduced pixels; everything
// else through the loader limited to one frame, colour managed as the loader does.
// Holds no state between calls; safe on several threads at once, each call decoding on its own
// thread alone (DecodeThreads of 1).
#pragma once

#include <cstdint>
#include <string>

#include "core/image_model.h"
#include "load/jpeg_turbo.h"
#include "load/platform.h"

namespace lumora {

// The picture's width x height fitted into maxWidth x maxHeight with its aspect kept and never
// enlarged; each side at least 1. Both 0 when a size is not positive.
void thumbnailSize(int32_t width, int32_t height, int32_t maxWidth, int32_t maxHeight, int32_t& outWidth,
                   int32_t& outHeight);

// A decoded frame (stored orientation, premultiplied BGRA) turned into the thumbnail: reduced by
// area averaging to its fitted size, turned by the Exif orientation, composited onto white (every
// alpha 255). False when a size is empty or memory runs out.
bool thumbnailFromFrame(const Frame& source, uint32_t exifOrientation, int32_t maxWidth, int32_t maxHeight,
                        Frame& thumbnail);

// The thumbnail of a file; false when it is no picture the loader reads, or on any failure
// (the memory budget of a load applies).
bool makeThumbnail(const std::wstring& path, int32_t maxWidth, int32_t maxHeight, Frame& thumbnail);
bool makeThumbnail(const std::wstring& path, int32_t maxWidth, int32_t maxHeight, Frame& thumbnail,
                   const ImagingPlatform& platform);

// How the thumbnail of a JPEG is decoded: from the Exif preview, or at DCT scale M/8.
struct JpegThumbnailSource {
    bool exifPreview = false;
    int scaleEighths = 8;
};
// For a JPEG of these bytes and this header (stored size), a thumbnail of storedWidth x
// storedHeight (in stored orientation): the Exif preview when it covers that size with the
// picture's shape, otherwise the smallest scale that covers it.
JpegThumbnailSource chooseJpegThumbnailSource(ByteView bytes, const JpegHeader& header, int32_t storedWidth,
                                              int32_t storedHeight);

}  // namespace lumora
