/*
 * Makes one small upright picture, opaque on white, from a file or from a decoded frame. JPEG
 * bytes are tried through libjpeg-turbo, RAW files through their embedded preview, and what
 * neither route settles goes to loadImage limited to one frame. The routes work out their target
 * with storedThumbnailSize and end in finishThumbnail, which scales, converts colour, turns and
 * flattens in that order. Sizes stay in stored orientation until that turn, so the box is swapped
 * for pictures lying on their side. The caller's frame is replaced only once the last step has
 * succeeded.
 */
#include "load/thumbnail.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "colour/colour_engine.h"
#include "core/area_scale.h"
#include "core/decode_threads.h"
#include "core/file_io.h"
#include "core/formats.h"
#include "core/load_context.h"
#include "core/memory_budget.h"
#include "core/text.h"
#include "core/view_transform.h"
#include "load/dispatcher.h"
#include "load/raw_preview.h"

namespace lumora {

namespace {

// Orientations 5 to 8 include a quarter turn, so width and height trade places; 1 to 4, and values
// outside 1 to 8, keep them.
bool transposes(uint32_t exifOrientation) { return exifOrientation >= 5 && exifOrientation <= 8; }

// Compares exactly, so the extension has to arrive in lower case and without its dot.
bool isJpegExtension(const std::wstring& ext) {
    return ext == L"jpg" || ext == L"jpeg" || ext == L"jpe" || ext == L"jfif";
}

// The source reduced to storedWidth x storedHeight (stored orientation), converted from its ICC
// profile to sRGB when it has one that is not sRGB (only the reduced pixels), then turned and
// flattened onto white.
bool finishThumbnail(const Frame& source, uint32_t exifOrientation, int32_t storedWidth, int32_t storedHeight,
                     Frame& thumbnail, ByteView profile = {}) {
    // This is also where the 0 x 0 that thumbnailSize gives for a bad size becomes a failure.
    if (source.width < 1 || source.height < 1 || storedWidth < 1 || storedHeight < 1) return false;
    // Rows are taken as tightly packed, four bytes a pixel; with a buffer of another length the
    // scaler would read wrong offsets or run past the end.
    if (source.pixels.size() != static_cast<size_t>(source.width) * static_cast<size_t>(source.height) * 4) return false;
    Frame scaled;
    if (!allocateFrame(scaled, storedWidth, storedHeight)) return false;
    // The source may belong to the caller and is const, so pixels that already have the right size
    // are copied, not moved.
    if (storedWidth == source.width && storedHeight == source.height) {
        scaled.pixels = source.pixels;
    } else {
        const PixelsIn in{source.pixels.data(), source.width, source.height, static_cast<size_t>(source.width) * 4};
        const PixelsOut out{scaled.pixels.data(), storedWidth, storedHeight, static_cast<size_t>(storedWidth) * 4};
        if (!scaleArea(in, out)) return false;
    }
    // This has to come before the flattening: the white mixed in there is already sRGB and must
    // not go through the profile.
    if (!profile.empty()) {
        ColourConverter converter;
        applyEmbeddedProfile(profile, true, scaled, nullptr, converter);
    }
    Frame upright;
    const ViewTransform transform = transformFromExif(static_cast<int32_t>(exifOrientation));
    // Turned after the reduction, when few pixels are left to move; storedWidth and storedHeight
    // therefore describe the picture before its turn.
    if (transform != ViewTransform::Identity) {
        if (!applyViewTransform(scaled, transform, upright)) return false;
    } else {
        upright = std::move(scaled);
    }
    // Premultiplied colour over white: c + (255 - alpha).
    uint8_t* p = upright.pixels.data();
    const size_t count = upright.pixels.size() / 4;
    for (size_t i = 0; i < count; ++i, p += 4) {
        // A half-clear red is stored as 128, 0, 0 with alpha 128: clear is 127, and the sums are
        // 255, 127, 127, a pink. The min catches a colour greater than its alpha, which would
        // otherwise wrap round in 8 bits.
        const uint8_t clear = static_cast<uint8_t>(255 - p[3]);
        if (clear == 0) continue;
        for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::min(255, p[c] + clear));
        p[3] = 255;
    }
    upright.delayMs = 0;
    thumbnail = std::move(upright);
    return true;
}

// The stored-orientation size of the thumbnail of a stored width x height picture.
void storedThumbnailSize(int32_t width, int32_t height, uint32_t exifOrientation, int32_t maxWidth, int32_t maxHeight,
                         int32_t& storedWidth, int32_t& storedHeight) {
    // The box is meant for the upright picture, so the sides are swapped before the fit and
    // swapped back after it. A stored 4000 x 3000 with orientation 6 in a 256 x 256 box is fitted
    // as 3000 x 4000, giving 192 x 256, and comes back as 256 x 192.
    const bool turn = transposes(exifOrientation);
    int32_t w = 0, h = 0;
    thumbnailSize(turn ? height : width, turn ? width : height, maxWidth, maxHeight, w, h);
    storedWidth = turn ? h : w;
    storedHeight = turn ? w : h;
}

// The JPEG route: false when the bytes are no JPEG libjpeg reads (the loader then tries).
bool jpegThumbnail(ByteView bytes, int32_t maxWidth, int32_t maxHeight, Frame& thumbnail) {
    JpegHeader header;
    if (!readJpegHeader(bytes, header)) return false;
    int32_t storedWidth = 0, storedHeight = 0;
    storedThumbnailSize(header.width, header.height, header.orientation, maxWidth, maxHeight, storedWidth,
                        storedHeight);
    // Both sides are 0 together when a size was not positive, so testing one is enough.
    if (storedWidth < 1) return false;
    const JpegThumbnailSource source = chooseJpegThumbnailSource(bytes, header, storedWidth, storedHeight);
    JpegDecodeOptions options;
    options.scaleEighths = source.scaleEighths;
    ColourConverter converter;
    if (header.cmyk) {
        // The inks through the file's CMYK profile in the decode (an Exif preview is no CMYK one).
        options.cmykProfile = ByteView(header.iccProfile.data(), header.iccProfile.size());
        options.converter = &converter;
    }
    Frame decoded;
    // Starts as Failed, so that without an Exif preview the next test leads straight to the main
    // picture.
    JpegDecodeResult result = JpegDecodeResult::Failed;
    if (source.exifPreview) result = decodeJpeg(jpegExifPreview(bytes, header), options, decoded);
    // Partial counts as usable here as it does below. After a failed preview the scale has to be
    // worked out anew, because the one in the options was chosen for the preview's own size.
    if (result != JpegDecodeResult::Complete && result != JpegDecodeResult::Partial) {
        // A preview that does not decode: the main picture at the covering scale.
        options.scaleEighths = jpegScaleCovering(header.width, header.height, storedWidth, storedHeight);
        result = decodeJpeg(bytes, options, decoded);
    }
    if (result != JpegDecodeResult::Complete && result != JpegDecodeResult::Partial) return false;
    // A CMYK file's profile describes inks and was used up in the decode; handing it on would
    // apply it to pixels that are no longer inks.
    return finishThumbnail(decoded, header.orientation, storedWidth, storedHeight, thumbnail,
                           header.cmyk ? ByteView() : ByteView(header.iccProfile.data(), header.iccProfile.size()));
}

}  // namespace

void thumbnailSize(int32_t width, int32_t height, int32_t maxWidth, int32_t maxHeight, int32_t& outWidth,
                   int32_t& outHeight) {
    outWidth = outHeight = 0;
    if (width < 1 || height < 1 || maxWidth < 1 || maxHeight < 1) return;
    if (width <= maxWidth && height <= maxHeight) {
        outWidth = width;
        outHeight = height;
        return;
    }
    // In 64 bits, since the products below outgrow 32: 2 * 40000 * 32000 is already 2.56 billion.
    const int64_t w = width, h = height, mw = maxWidth, mh = maxHeight;
    // Compares w / h with mw / mh by cross-multiplying. For 4000 x 3000 in 256 x 256, 1024000 >=
    // 768000, so the width becomes 256.
    if (w * mh >= h * mw) {  // the width limits
        outWidth = maxWidth;
        // Adding w before dividing by 2 * w rounds to nearest: (2 * 3000 * 256 + 4000) / 8000
        // gives 192. A very flat picture would round to nothing, 10000 x 10 giving 15120 / 20000 =
        // 0, and the clamp raises that to 1.
        outHeight = static_cast<int32_t>(std::clamp<int64_t>((2 * h * mw + w) / (2 * w), 1, mh));
    } else {
        outHeight = maxHeight;
        outWidth = static_cast<int32_t>(std::clamp<int64_t>((2 * w * mh + h) / (2 * h), 1, mw));
    }
}

// No profile is passed on, so the frame's colours are taken as they stand.
bool thumbnailFromFrame(const Frame& source, uint32_t exifOrientation, int32_t maxWidth, int32_t maxHeight,
                        Frame& thumbnail) {
    int32_t storedWidth = 0, storedHeight = 0;
    storedThumbnailSize(source.width, source.height, exifOrientation, maxWidth, maxHeight, storedWidth, storedHeight);
    try {
        return finishThumbnail(source, exifOrientation, storedWidth, storedHeight, thumbnail);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

JpegThumbnailSource chooseJpegThumbnailSource(ByteView bytes, const JpegHeader& header, int32_t storedWidth,
                                              int32_t storedHeight) {
    JpegThumbnailSource source;
    const ByteView preview = jpegExifPreview(bytes, header);
    JpegHeader inner;
    // A preview smaller than the target on either side would have to be enlarged. The header's
    // sides are tested because they divide below.
    if (!preview.empty() && readJpegHeader(preview, inner) && inner.width >= storedWidth &&
        inner.height >= storedHeight && header.width > 0 && header.height > 0) {
        // Cameras pad previews of another shape with bars: only one of the picture's shape.
        const double shape = static_cast<double>(header.width) / header.height;
        const double innerShape = static_cast<double>(inner.width) / inner.height;
        // The two shapes may differ by 2 per cent. For a 6000 x 4000 picture (1.5), a 160 x 120
        // preview (1.333) is off by 0.11 and refused, while 1616 x 1080 (1.496) is off by about
        // 0.0025 and taken.
        if (std::fabs(innerShape / shape - 1.0) <= 0.02) {
            source.exifPreview = true;
            source.scaleEighths = jpegScaleCovering(inner.width, inner.height, storedWidth, storedHeight);
            return source;
        }
    }
    source.scaleEighths = jpegScaleCovering(header.width, header.height, storedWidth, storedHeight);
    return source;
}

bool makeThumbnail(const std::wstring& path, int32_t maxWidth, int32_t maxHeight, Frame& thumbnail) {
    return makeThumbnail(path, maxWidth, maxHeight, thumbnail, defaultImagingPlatform());
}

bool makeThumbnail(const std::wstring& path, int32_t maxWidth, int32_t maxHeight, Frame& thumbnail,
                   const ImagingPlatform& platform) {
    if (maxWidth < 1 || maxHeight < 1) return false;
    // The host asks for many thumbnails at once, each on a thread of its own: each decodes on
    // that thread alone.
    DecodeThreads oneThread(1);
    // A thumbnail shows the first frame only: an animation's others are neither decoded nor composed.
    LoadContext context;
    context.maxFrames = 1;
    // Lives to the end of the function and so spans the routes below; loadImage is handed the same
    // context directly as well.
    const LoadContextInUse inUse(context);
    try {
        if (isJpegExtension(fileExtension(path))) {
            std::vector<uint8_t> bytes;
            if (!readFileForLoad(path, bytes)) return false;
            // Ends with this block, before loadImage runs; the reduction after loadImage opens a
            // budget of its own.
            LoadBudget budget;
            // A failure is not final: the name may be wrong about the content, so the file goes on
            // to loadImage.
            if (jpegThumbnail(ByteView(bytes.data(), bytes.size()), maxWidth, maxHeight, thumbnail)) return true;
        }
        if (isRawExtension(fileExtension(path))) {
            // Camera RAW: the preview the camera embedded for this; a development only without one.
            LoadBudget budget;
            LoadedImage preview;
            // Without a usable preview the file falls through to the full load, but once a preview
            // is found its result is final, even a false.
            if (decodeRawPreview(path, preview, platform) && !preview.frames.empty()) {
                const Frame& first = preview.frames.front();
                int32_t storedWidth = 0, storedHeight = 0;
                storedThumbnailSize(first.width, first.height, preview.orientation, maxWidth, maxHeight, storedWidth,
                                    storedHeight);
                return finishThumbnail(first, preview.orientation, storedWidth, storedHeight, thumbnail);
            }
        }
        LoadedImage image;
        std::wstring failure;
        if (!loadImage(path, true, image, failure, platform, context) || image.frames.empty()) return false;
        LoadBudget budget;
        // The loader has already managed the colours, so finishThumbnail gets no profile and does
        // not convert a second time.
        const Frame& first = image.frames.front();
        int32_t storedWidth = 0, storedHeight = 0;
        storedThumbnailSize(first.width, first.height, image.orientation, maxWidth, maxHeight, storedWidth,
                            storedHeight);
        return finishThumbnail(first, image.orientation, storedWidth, storedHeight, thumbnail);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace lumora
