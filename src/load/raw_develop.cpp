#include "load/raw_develop.h"

#include <new>
#include <string>
#include <utility>

#include "core/load_cancel.h"
#include "core/view_transform.h"
#include "load/first_frame.h"
#include "load/raw_preview.h"

namespace lumora {

namespace {

// Exif orientations 5 to 8 include a quarter turn, so width and height change places; 1 to 4 only
// mirror or turn by 180 degrees.
bool turnsQuarter(uint32_t orientation) { return orientation >= 5 && orientation <= 8; }

// A stored-orientation frame of the picture handed to the stand-in sink upright, beside the
// picture's upright size.
void offerUpright(const StandInRequest& standIn, Frame&& stored, const RawPictureInfo& info) {
    const bool turned = turnsQuarter(info.orientation);
    const int32_t fullWidth = turned ? info.height : info.width;
    const int32_t fullHeight = turned ? info.width : info.height;
    const ViewTransform transform = transformFromExif(static_cast<int32_t>(info.orientation));
    // An upright frame is moved on as it is, which saves a second buffer.
    if (transform == ViewTransform::Identity) {
        standIn.sink(std::move(stored), fullWidth, fullHeight);
        return;
    }
    Frame upright;
    // When the turn fails, the sink hears nothing rather than getting a sideways picture.
    if (applyViewTransform(stored, transform, upright)) standIn.sink(std::move(upright), fullWidth, fullHeight);
}

// The largest embedded JPEG, when it has the picture's proportions and is not too small to show.
void offerEmbeddedPreview(ByteView bytes, const RawPictureInfo& info, const ImagingPlatform& platform,
                          const StandInRequest& standIn) {
    // Only running out of memory ends here; other exceptions, such as a cancelled load, go on to
    // the caller.
    try {
        LoadedImage preview;
        if (!decodeRawPreviewBytes(bytes, preview, platform) || preview.frames.empty()) return;
        Frame& frame = preview.frames.front();
        if (!previewWorthShowing(frame.width, frame.height, info.width, info.height)) return;
        throwIfLoadCancelled();
        offerUpright(standIn, std::move(frame), info);
    } catch (const std::bad_alloc&) {
        // No room for the preview: the development decides.
    }
}

}  // namespace

// Compares in upright orientation. With orientation 6, a half size of 3000 x 2000 counts as 2000 x
// 3000: a covering size of 1800 x 2700 fits, one of 2100 x 3150 does not.
bool halfSizeCoversView(const RawPictureInfo& info, int32_t viewWidth, int32_t viewHeight) {
    const bool turned = turnsQuarter(info.orientation);
    int32_t coverWidth = 0, coverHeight = 0;
    sizeCoveringView(turned ? info.height : info.width, turned ? info.width : info.height, viewWidth, viewHeight,
                     coverWidth, coverHeight);
    if (coverWidth < 1 || coverHeight < 1) return false;
    const int32_t halfWidth = turned ? info.halfHeight : info.halfWidth;
    const int32_t halfHeight = turned ? info.halfWidth : info.halfHeight;
    return coverWidth <= halfWidth && coverHeight <= halfHeight;
}

bool loadDevelopedRaw(ByteView bytes, LoadedImage& image, const ImagingPlatform& platform) {
    if (!rawDevelopAvailable()) return false;
    RawDevelopOptions options;
    const StandInRequest* standIn = standInRequest();
    if (standIn && standIn->sink) {
        // The callbacks capture this function's locals and parameters by reference, so they may
        // run only while it is running.
        options.opened = [&](const RawPictureInfo& info) {
            offerEmbeddedPreview(bytes, info, platform, *standIn);
            return halfSizeCoversView(info, standIn->viewWidth, standIn->viewHeight);
        };
        options.halfSizeFirst = [&](Frame&& half, const RawPictureInfo& info) {
            offerUpright(*standIn, std::move(half), info);
        };
    }
    std::wstring failure;
    return developRaw(bytes, options, image, failure);
}

}  // namespace lumora
