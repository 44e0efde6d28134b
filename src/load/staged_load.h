// Loading a picture for a viewer in stages: JPEG files through libjpeg-turbo, a preview first
// (the Exif preview or the 1/8 DCT scale, then the scale that covers the view) and the picture at
// full size last; every other file, and a JPEG libjpeg-turbo refuses, through loadImage. Also the
// quick probe that decides, before anything is decoded, whether a file opens in the background.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/image_model.h"
#include "core/load_context.h"
#include "load/picture_header.h"
#include "load/platform.h"

namespace lumora {

struct StagedLoadRequest {
    std::wstring path;
    bool colorManagement = true;
    // The client area the picture opens in at fit zoom; 0 x 0 for no view.
    int32_t viewWidth = 0;
    int32_t viewHeight = 0;
    bool previews = true;  // false: the picture at full size only
};

// A picture shown until the full one arrives: one frame in stored orientation, smaller than the
// picture, with everything the header told (format name, orientation, profile text).
struct LoadPreview {
    LoadedImage image;
    int32_t fullWidth = 0;   // the picture's own size, stored orientation
    int32_t fullHeight = 0;
};
using PreviewSink = std::function<void(LoadPreview&&)>;

// Loads like loadImage under `context` (in use on the calling thread for every stage); previews,
// when the route has any, go to `preview` on the calling thread in order of size before the call
// returns (the final stage's first-frame and stand-in sinks are the load's own, not the
// context's). A load cancelled through the context's flag returns false with `failureText` empty.
bool loadImageStaged(const StagedLoadRequest& request, const LoadContext& context, const PreviewSink& preview,
                     LoadedImage& image, std::wstring& failureText);
bool loadImageStaged(const StagedLoadRequest& request, const LoadContext& context, const PreviewSink& preview,
                     LoadedImage& image, std::wstring& failureText, const ImagingPlatform& platform);
// Under the context in use on the calling thread.
bool loadImageStaged(const StagedLoadRequest& request, const PreviewSink& preview, LoadedImage& image,
                     std::wstring& failureText);
bool loadImageStaged(const StagedLoadRequest& request, const PreviewSink& preview, LoadedImage& image,
                     std::wstring& failureText, const ImagingPlatform& platform);

// What the probe found: the file opens in the background (its route read a sound header), it
// has to be loaded at once to find out (a built-in route without a header check, or no reader
// recognised it), or it is refused as it stands (failureText says why).
enum class ProbeOutcome { Background, LoadNow, Refused };
struct ProbeResult {
    ProbeOutcome outcome = ProbeOutcome::LoadNow;
    int32_t width = 0;  // frame 0's stored size when the probe read it
    int32_t height = 0;
    bool jpeg = false;  // the libjpeg-turbo route takes it
    std::wstring failureText;
};
ProbeResult probeImage(const std::wstring& path);
ProbeResult probeImage(const std::wstring& path, const ImagingPlatform& platform);

}  // namespace lumora
