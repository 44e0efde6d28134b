// Turns a file path into a LoadedImage: routing by extension, then the fallback chain of the
// platform decoder, the camera RAW preview and stb_image.
#pragma once

#include <string>
#include <vector>

#include "core/formats.h"
#include "core/image_model.h"
#include "core/load_context.h"
#include "load/platform.h"

namespace lumora {

inline constexpr const wchar_t* kUnsupportedImageText =
    L"Unsupported or damaged image. Formats such as AVIF, HEIF, WebP, JPEG XL or camera RAW need "
    L"the matching Windows image extension / codec.";

// Loads `path` under `context`, which the load puts in use on the calling thread for its decoders
// (its cancel flag, frame limit, budget, full size only, first-frame and stand-in sinks). A load
// cancelled through it returns false with `failureText` empty.
bool loadImage(const std::wstring& path, bool colorManagement, LoadedImage& image, std::wstring& failureText,
               const LoadContext& context);
// The same with an explicit platform (tests).
bool loadImage(const std::wstring& path, bool colorManagement, LoadedImage& image, std::wstring& failureText,
               const ImagingPlatform& platform, const LoadContext& context);
// Under the context in use on the calling thread (the thread's default when no caller put one).
bool loadImage(const std::wstring& path, bool colorManagement, LoadedImage& image, std::wstring& failureText);
bool loadImage(const std::wstring& path, bool colorManagement, LoadedImage& image, std::wstring& failureText,
               const ImagingPlatform& platform);

// True when a pixel of any frame is not opaque. Looks at the load's cancel flag as it goes
// (throws LoadCancelled).
bool scanTransparency(const LoadedImage& image);

enum class StbMode { General, HighDynamicRange };
// `profile`: the file's own ICC profile, for the colour step of the general mode.
bool decodeWithStb(ByteView bytes, LoadedImage& image, StbMode mode, ByteView profile = {});

// For "dcx": the bytes from the first page's offset when the header names one inside the file,
// up to the second page's offset when that follows it inside the file.
ByteView dcxFirstPage(ByteView bytes);

}  // namespace lumora
