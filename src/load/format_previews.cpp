#include "load/format_previews.h"

#include <cstring>
#include <new>
#include <vector>

#include "core/file_io.h"
#include "core/formats.h"
#include "core/load_cancel.h"
#include "core/memory_budget.h"
#include "core/text.h"
#include "decoders/avif_decoder.h"
#include "decoders/colour_engine.h"
#include "decoders/embedded_profile.h"
#include "decoders/heic.h"
#include "decoders/heif_thumbnail.h"
#include "decoders/webp.h"
#include "decoders/webp_scaled.h"
#include "load/png_passes.h"

namespace lumora {

namespace {

// The format name WIC gives PNG files, which the full load of one shows.
constexpr wchar_t kPngFormatName[] = L"PNG";
// The part of a PNG file that tells whether it is interlaced: signature and IHDR chunk.
constexpr size_t kPngHeaderBytes = 33;

// A preview of the picture whose pixels have not been scanned for transparency yet: the
// checkerboard shows through until the full picture says.
LoadPreview previewOf(const std::wstring& path, Frame&& frame, int32_t fullWidth, int32_t fullHeight) {
    LoadPreview p;
    p.image.path = path;
    p.image.hasTransparency = true;
    p.image.frames.push_back(std::move(frame));
    p.fullWidth = fullWidth;
    p.fullHeight = fullHeight;
    return p;
}

// The frame in sRGB through the profile when the switch asks for it (nothing for no profile).
void convertColours(const std::vector<uint8_t>& profile, bool colorManagement, Frame& frame,
                    std::wstring* description = nullptr) {
    if (profile.empty()) return;
    ColourConverter converter;
    applyEmbeddedProfile(ByteView(profile), colorManagement, frame, description, converter);
}

}  // namespace

bool sendHeifThumbnail(const std::wstring& path, ByteView bytes, bool avif, const PreviewView& view,
                       const PreviewSink& preview) {
    HeifThumbnail thumbnail;
    if (!decodeHeifThumbnail(bytes, avif, previewWorthShowing, thumbnail)) return false;
    throwIfLoadCancelled();
    convertColours(thumbnail.iccProfile, view.colorManagement, thumbnail.frame);
    LoadPreview p = previewOf(path, std::move(thumbnail.frame), thumbnail.fullWidth, thumbnail.fullHeight);
    p.image.formatName = avif ? kAvifFormatName : kHeifFormatName;
    p.image.colorProfileText = std::move(thumbnail.colorProfileText);
    preview(std::move(p));
    return true;
}

bool sendWebpScaled(const std::wstring& path, ByteView bytes, const PreviewView& view, const PreviewSink& preview) {
    uint32_t width = 0, height = 0;
    if (!readWebpSize(bytes, width, height) || uint64_t{width} * height <= kWebpScaledPreviewPixels) return false;
    if (width > INT32_MAX || height > INT32_MAX) return false;
    int32_t coverWidth = 0, coverHeight = 0;
    sizeCoveringView(static_cast<int32_t>(width), static_cast<int32_t>(height), view.width, view.height, coverWidth,
                     coverHeight);
    LoadedImage scaled;
    if (!decodeWebpScaled(bytes, coverWidth, coverHeight, scaled)) return false;
    throwIfLoadCancelled();
    convertColours(scaled.iccProfile, view.colorManagement, scaled.frames.front());
    LoadPreview p = previewOf(path, std::move(scaled.frames.front()), static_cast<int32_t>(width),
                              static_cast<int32_t>(height));
    p.image.formatName = std::move(scaled.formatName);
    p.image.orientation = scaled.orientation;
    p.image.colorProfileText = std::move(scaled.colorProfileText);
    preview(std::move(p));
    return true;
}

bool sendPngFirstPass(const std::wstring& path, ByteView bytes, const PreviewView& view, const PreviewSink& preview) {
    PngLayout layout;
    if (!readPngLayout(bytes, layout) || !layout.interlaced) return false;
    Frame pass;
    if (!decodePngFirstPass(bytes, pass)) return false;
    if (pass.width >= layout.width && pass.height >= layout.height) return false;  // a picture of one pixel
    throwIfLoadCancelled();
    std::wstring profileText;
    convertColours(pngIccProfile(bytes), view.colorManagement, pass, &profileText);
    LoadPreview p = previewOf(path, std::move(pass), layout.width, layout.height);
    p.image.formatName = kPngFormatName;
    p.image.colorProfileText = std::move(profileText);
    preview(std::move(p));
    return true;
}

void sendFormatPreview(const StagedLoadRequest& request, const PreviewSink& preview) {
    const FormatInfo* format = findFormat(fileExtension(request.path));
    const FormatRoute route = format ? format->route : FormatRoute::Platform;
    if (route != FormatRoute::Heif && route != FormatRoute::Avif && route != FormatRoute::Webp &&
        route != FormatRoute::Platform) {
        return;
    }
    const PreviewView view{request.viewWidth, request.viewHeight, request.colorManagement};
    try {
        LoadBudget budget;
        if (route == FormatRoute::Platform) {
            // Only an interlaced PNG has a preview here; any other file is not read in full.
            std::vector<uint8_t> head;
            PngLayout layout;
            if (!readFilePrefix(request.path, kPngHeaderBytes, head) || !readPngLayout(ByteView(head), layout) ||
                !layout.interlaced) {
                return;
            }
        }
        std::vector<uint8_t> bytes;
        if (!readFileForLoad(request.path, bytes)) return;
        const ByteView file(bytes);
        switch (route) {
            case FormatRoute::Heif: sendHeifThumbnail(request.path, file, false, view, preview); break;
            case FormatRoute::Avif: sendHeifThumbnail(request.path, file, true, view, preview); break;
            case FormatRoute::Webp: sendWebpScaled(request.path, file, view, preview); break;
            default: sendPngFirstPass(request.path, file, view, preview); break;
        }
    } catch (const std::bad_alloc&) {
        // No room for the preview: the full load decides.
    }
}

JxlEarlyStages jxlPreviewStages(const StandInRequest* standIn, bool colorManagement) {
    JxlEarlyStages stages;
    if (!standIn || !standIn->sink) return stages;  // a load that shows nothing early
    stages.dc = [standIn, colorManagement](Frame&& dc, const LoadedImage& sofar, int32_t fullWidth,
                                               int32_t fullHeight) {
        convertColours(sofar.iccProfile, colorManagement, dc);
        standIn->sink(std::move(dc), fullWidth, fullHeight);
    };
    stages.firstFrame = [colorManagement](const LoadedImage& sofar) {
        // The frame as the full load will show it: its colours converted on a copy.
        const Frame& kept = sofar.frames.back();
        LoadedImage first;
        first.path = sofar.path;
        first.formatName = sofar.formatName;
        first.frames.emplace_back();
        Frame& copy = first.frames.back();
        if (!allocateFrame(copy, kept.width, kept.height)) return;
        std::memcpy(copy.pixels.data(), kept.pixels.data(), copy.pixels.size());
        copy.delayMs = kept.delayMs;
        convertColours(sofar.iccProfile, colorManagement, copy);
        offerFirstFrame(first, kMaxAnimationFrames);
    };
    return stages;
}

}  // namespace lumora
