#include "load/staged_load.h"

#include <filesystem>
#include <system_error>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "colour/colour_engine.h"
#include "colour/icc_profile.h"
#include "core/file_io.h"
#include "core/file_replace.h"
#include "core/formats.h"
#include "core/load_cancel.h"
#include "core/load_context.h"
#include "core/memory_budget.h"
#include "core/text.h"
#include "decoders/embedded_profile.h"
#include "decoders/jpeg2000.h"
#include "load/dispatcher.h"
#include "load/first_frame.h"
#include "load/format_previews.h"
#include "load/jpeg_passes.h"
#include "load/jpeg_picture.h"
#include "load/jpeg_turbo.h"
#include "load/picture_header.h"
#include "load/png_passes.h"
#include "load/shrink_on_load.h"
#include "load/tiff_picture.h"

namespace lumora {

namespace {

// The platform decoder (after any built-in route) reads files of this extension.
bool platformRoute(const std::wstring& ext) {
    const FormatInfo* format = findFormat(ext);
    return !format || format->route == FormatRoute::Platform;
}

// A preview of a picture whose pixels have not been scanned for transparency yet: the
// checkerboard shows through until the full picture says.
LoadPreview unscannedPreview(const std::wstring& path, Frame&& frame, int32_t fullWidth, int32_t fullHeight) {
    LoadPreview p;
    p.image.path = path;
    p.image.hasTransparency = true;
    p.image.frames.push_back(std::move(frame));
    p.fullWidth = fullWidth;
    p.fullHeight = fullHeight;
    return p;
}

enum class JpegOutcome { Loaded, Refused, Cancelled };

// The libjpeg-turbo route. Refused: the caller goes on with loadImage.
JpegOutcome loadJpegStaged(const StagedLoadRequest& request, ByteView bytes, const PreviewSink& preview,
                           LoadedImage& image, const ImagingPlatform& platform) {
    JpegHeader header;
    if (!readJpegHeader(bytes, header)) return JpegOutcome::Refused;
    if (!jpegRouteTakes(header)) return JpegOutcome::Refused;
    const std::atomic<bool>* cancel = currentLoadContext().cancel;
    ColourConverter converter;
    // The file's own description (the platform's metadata), read once the first picture is out.
    LoadedImage described;
    bool describedRead = false;
    const auto describe = [&] {
        if (describedRead) return;
        describedRead = true;
        describeJpegPicture(request.path, bytes, header, platform, described);
    };
    const auto sendPreview = [&](Frame&& frame) {
        if (!preview) return;
        convertJpegColours(frame, header, request.colorManagement, converter);
        LoadPreview p;
        describeFromJpegHeader(request.path, header, p.image);
        p.image.frames.push_back(std::move(frame));
        p.fullWidth = header.width;
        p.fullHeight = header.height;
        preview(std::move(p));
    };

    Frame full;
    JpegDecodeResult result = JpegDecodeResult::Failed;
    bool needFullSize = true;
    bool reduced = false;
    const bool shrink = shrinkOnLoadAllowed() &&
                        fullFrameTooLarge(static_cast<uint64_t>(header.width), static_cast<uint64_t>(header.height)) &&
                        jpegCanHoldItsPicture(bytes.size(), header);
    if (shrink) {
        // The full frame does not fit: a quick look first (the Exif preview, or the 1/8 scale when
        // the picture that fits comes from a larger scale), then that picture.
        if (request.previews && preview) {
            const JpegPassPlan plan = planJpegPasses(bytes, header, request.viewWidth, request.viewHeight, false);
            int32_t quarterWidth = 0, quarterHeight = 0;
            jpegScaledSize(header.width, header.height, 2, quarterWidth, quarterHeight);
            const bool fromLargerScale = !fullFrameTooLarge(static_cast<uint64_t>(quarterWidth), static_cast<uint64_t>(quarterHeight));
            if (plan.exifPreview || fromLargerScale) {
                JpegDecodeOptions quick;
                quick.cancel = cancel;
                quick.fast = true;
                quick.scaleEighths = plan.exifPreview ? 8 : 1;
                Frame frame;
                const ByteView source = plan.exifPreview ? jpegExifPreview(bytes, header) : bytes;
                const JpegDecodeResult r = decodeJpeg(source, quick, frame);
                if (r == JpegDecodeResult::Cancelled || loadCancelRequested()) return JpegOutcome::Cancelled;
                if (r == JpegDecodeResult::Complete || r == JpegDecodeResult::Partial) sendPreview(std::move(frame));
            }
        }
        JpegDecodeOptions options;
        options.cancel = cancel;
        result = decodeJpegToFit(bytes, header, options, full, reduced);
        needFullSize = false;
    } else if (request.previews && preview) {
        // The view as the stored picture sees it: orientations 5 to 8 turn it a quarter.
        const bool turned = header.orientation >= 5 && header.orientation <= 8;
        const int32_t viewWidth = turned ? request.viewHeight : request.viewWidth;
        const int32_t viewHeight = turned ? request.viewWidth : request.viewHeight;
        const JpegPassPlan plan = planJpegPasses(bytes, header, viewWidth, viewHeight, false);
        result = runJpegPasses(bytes, plan, cancel, [&](JpegPass pass, Frame&& frame) {
            if (pass == JpegPass::Preview || plan.fullScale < 8) {
                sendPreview(std::move(frame));
                // After the picture that covers the view (or after the only preview).
                if (pass == JpegPass::Full || plan.fullScale == 8) describe();
            } else {
                full = std::move(frame);
            }
        });
        needFullSize = plan.fullScale < 8 && (result == JpegDecodeResult::Complete || result == JpegDecodeResult::Partial);
    }
    if (result == JpegDecodeResult::Cancelled || loadCancelRequested()) return JpegOutcome::Cancelled;
    if (needFullSize) {
        JpegDecodeOptions options;
        options.cancel = cancel;
        result = decodeJpeg(bytes, options, full);
        if (result == JpegDecodeResult::Cancelled || loadCancelRequested()) return JpegOutcome::Cancelled;
    }
    if (result == JpegDecodeResult::Failed) return JpegOutcome::Refused;
    describe();
    convertJpegColours(full, header, request.colorManagement, converter, &described.colorProfileText);
    described.incomplete = result == JpegDecodeResult::Partial;
    if (reduced) markReduced(described, header.width, header.height);
    image = std::move(described);
    keepFrame(image, std::move(full));
    return JpegOutcome::Loaded;
}

// The reduction of a JPEG 2000 picture (1/2^r each way) whose size still covers the picture
// fitted to the view; 0 when only the full picture does, or there is no view.
int jpeg2000ReductionCovering(const Jpeg2000Header& header, int32_t viewWidth, int32_t viewHeight) {
    if (viewWidth < 1 || viewHeight < 1 || header.width < 1 || header.height < 1) return 0;
    const double fit = std::min({1.0, static_cast<double>(viewWidth) / header.width,
                                 static_cast<double>(viewHeight) / header.height});
    const double shownWidth = header.width * fit, shownHeight = header.height * fit;
    int reduce = 0;
    while (reduce + 1 < header.resolutions && reduce + 1 < 31) {
        const uint32_t next = reduce + 1;
        const double w = static_cast<double>((header.width + (1u << next) - 1) >> next);
        const double h = static_cast<double>((header.height + (1u << next) - 1) >> next);
        if (w < shownWidth - 0.5 || h < shownHeight - 0.5) break;
        reduce = static_cast<int>(next);
    }
    return reduce;
}

// A JPEG 2000 picture first at the lowest resolution level that covers the view, from the
// codestream's own levels. Nothing is sent when the full picture is the only one that covers
// it, or the reduced decode fails (the full load then says why).
void sendJpeg2000Preview(const StagedLoadRequest& request, const PreviewSink& preview) {
    try {
        LoadBudget budget;
        std::vector<uint8_t> bytes;
        Jpeg2000Header header;
        if (!readFileForLoad(request.path, bytes) || !readJpeg2000Header(ByteView(bytes), header)) return;
        const int reduce = jpeg2000ReductionCovering(header, request.viewWidth, request.viewHeight);
        if (reduce == 0) return;
        LoadPreview p;
        bool coloursFinal = false;
        {
            const StraightColourScope straightColour(request.colorManagement);
            if (!decodeJpeg2000Reduced(ByteView(bytes), p.image, reduce) || p.image.frames.empty()) return;
            coloursFinal = straightColour.tookFrames();
        }
        throwIfLoadCancelled();
        if (!coloursFinal && !p.image.iccProfile.empty()) {
            ColourConverter converter;
            applyEmbeddedProfile(ByteView(p.image.iccProfile), request.colorManagement, p.image.frames.front(), nullptr,
                                 converter);
        }
        // Everything the decoder told about the picture goes with its first frame.
        p.image.frames.resize(1);
        p.image.path = request.path;
        p.image.hasTransparency = true;  // not scanned yet: the checkerboard shows through
        p.fullWidth = static_cast<int32_t>(header.width);
        p.fullHeight = static_cast<int32_t>(header.height);
        preview(std::move(p));
    } catch (const std::bad_alloc&) {
        // No room for the preview: the full load decides.
    }
}

}  // namespace

bool loadImageStaged(const StagedLoadRequest& request, const PreviewSink& preview, LoadedImage& image,
                     std::wstring& failureText) {
    return loadImageStaged(request, currentLoadContext(), preview, image, failureText, defaultImagingPlatform());
}

bool loadImageStaged(const StagedLoadRequest& request, const PreviewSink& preview, LoadedImage& image,
                     std::wstring& failureText, const ImagingPlatform& platform) {
    return loadImageStaged(request, currentLoadContext(), preview, image, failureText, platform);
}

bool loadImageStaged(const StagedLoadRequest& request, const LoadContext& context, const PreviewSink& preview,
                     LoadedImage& image, std::wstring& failureText) {
    return loadImageStaged(request, context, preview, image, failureText, defaultImagingPlatform());
}

bool loadImageStaged(const StagedLoadRequest& request, const LoadContext& context, const PreviewSink& preview,
                     LoadedImage& image, std::wstring& failureText, const ImagingPlatform& platform) {
    const LoadContextInUse inUse(context);
    const std::wstring ext = fileExtension(request.path);
    if (platformRoute(ext)) {
        std::vector<uint8_t> head;
        if (readFilePrefix(request.path, 3, head) && startsWithJpegMarker(ByteView(head))) {
            image = LoadedImage();
            try {
                LoadBudget budget;
                std::vector<uint8_t> bytes;
                if (readFileForLoad(request.path, bytes)) {
                    switch (loadJpegStaged(request, ByteView(bytes), preview, image, platform)) {
                        case JpegOutcome::Loaded: return true;
                        case JpegOutcome::Cancelled:
                            image = LoadedImage();
                            failureText.clear();
                            return false;
                        case JpegOutcome::Refused: break;
                    }
                }
            } catch (const LoadCancelled&) {
                image = LoadedImage();
                failureText.clear();
                return false;
            } catch (const std::bad_alloc&) {
                image = LoadedImage();
                image.path = request.path;
                failureText = kNotEnoughMemoryText;
                return false;
            }
        }
    }
    const FormatInfo* format = findFormat(ext);
    if (request.previews && preview && platformRoute(ext)) {
        // A large PNG that is not interlaced: its rows as they come, then the whole picture.
        std::vector<uint8_t> head;
        PngLayout layout;
        if (readFilePrefix(request.path, kPngLayoutBytes, head) && readPngLayout(ByteView(head), layout) &&
            !layout.interlaced && uint64_t(layout.width) * uint64_t(layout.height) > kSinglePassPixels &&
            !fullFrameTooLarge(static_cast<uint64_t>(layout.width), static_cast<uint64_t>(layout.height))) {
            image = LoadedImage();
            try {
                LoadBudget budget;
                std::vector<uint8_t> bytes;
                if (readFileForLoad(request.path, bytes) &&
                    loadPngInBands(request, ByteView(bytes), preview, image, platform) == BandedOutcome::Loaded) {
                    return true;
                }
            } catch (const LoadCancelled&) {
                image = LoadedImage();
                failureText.clear();
                return false;
            } catch (const std::bad_alloc&) {
                // No room in the budget for the bands: the full load decides.
            }
            image = LoadedImage();
        }
    }
    if (request.previews && preview) {
        try {
            if (format && format->route == FormatRoute::Jpeg2000) {
                sendJpeg2000Preview(request, preview);
            } else if (format && format->route == FormatRoute::Tiff) {
                sendTiffPreview(request, preview);
            } else {
                sendFormatPreview(request, preview);
            }
        } catch (const LoadCancelled&) {
            image = LoadedImage();
            failureText.clear();
            return false;
        }
    }
    // Every other file, and a JPEG the library refused: the platform decoder and the fallbacks.
    // A picture of several frames shows its first while the others follow.
    FirstFrameSink firstFrame;
    if (request.previews && preview) {
        firstFrame = [&](const LoadedImage& sofar, uint32_t) {
            const Frame& first = sofar.frames.front();
            LoadPreview p = unscannedPreview(sofar.path, Frame(first), first.width, first.height);
            p.image.formatName = sofar.formatName;
            preview(std::move(p));
        };
    }
    // A decoder that can make frame 0 smaller without decoding it in full hands that over first.
    StandInRequest standIn;
    // (A TIFF libtiff does not take goes to the platform decoder too.)
    const bool jxl = format && format->route == FormatRoute::JpegXl;
    if (request.previews && preview &&
        (platformRoute(ext) || isRawExtension(ext) || jxl || (format && format->route == FormatRoute::Tiff))) {
        standIn.viewWidth = request.viewWidth;
        standIn.viewHeight = request.viewHeight;
        standIn.sink = [&](Frame&& frame, int32_t fullWidth, int32_t fullHeight) {
            if (frame.width < 1 || frame.height < 1 || frame.width >= fullWidth || frame.height >= fullHeight) return;
            preview(unscannedPreview(request.path, std::move(frame), fullWidth, fullHeight));
        };
    }
    // The final stage under the caller's context, with the load's own sinks.
    LoadContext last = context;
    last.firstFrame = std::move(firstFrame);
    last.standIn = std::move(standIn);
    return loadImage(request.path, request.colorManagement, image, failureText, platform, last);
}

ProbeResult probeImage(const std::wstring& path) { return probeImage(path, defaultImagingPlatform()); }

namespace {

// Files whose full frame need not fit: their route decodes them smaller (shrink-on-load).
bool reducibleRoute(FormatRoute route) {
    return shrinkOnLoadAllowed() &&
           (route == FormatRoute::Tiff || route == FormatRoute::Jpeg2000 || route == FormatRoute::Webp);
}

// A file for the platform decoder that a built-in library decodes smaller: a JPEG, or a PNG that
// is not interlaced.
bool reduciblePlatformFile(ByteView head) {
    if (!shrinkOnLoadAllowed()) return false;
    if (startsWithJpegMarker(head)) return true;
    PngLayout layout;
    return readPngLayout(head, layout) && !layout.interlaced;
}

}  // namespace

ProbeResult probeImage(const std::wstring& path, const ImagingPlatform& platform) {
    ProbeResult result;
    const auto noteSize = [&result](uint32_t width, uint32_t height) {
        result.width = static_cast<int32_t>(std::min<uint32_t>(width, INT32_MAX));
        result.height = static_cast<int32_t>(std::min<uint32_t>(height, INT32_MAX));
    };
    // A picture that cannot fit the budget is refused before a window exists.
    const auto refusedForMemory = [&result] {
        result.outcome = ProbeOutcome::Refused;
        result.failureText = kNotEnoughMemoryText;
        return result;
    };
    const std::wstring ext = fileExtension(path);
    // Camera RAW has its own chain of routes (LibRaw, the platform's codec, the embedded preview):
    // a file whose container header is sound opens in the background, any other at once.
    if (isRawExtension(ext)) {
        std::vector<uint8_t> head;
        if (readFilePrefix(path, kPictureHeaderBytes, head) && rawContainerHeader(ByteView(head)))
            result.outcome = ProbeOutcome::Background;
        return result;
    }
    if (!platformRoute(ext)) {
        // The built-in routes' files open in the background once their header is sound, or
        // starts with their format's mark; the few routes without either are loaded at once.
        const FormatInfo* format = findFormat(ext);
        std::vector<uint8_t> head;
        ClaimedSize claimed;
        if (!format || !readFilePrefix(path, kPictureHeaderBytes, head)) return result;
        if (builtInPictureHeader(format->route, ByteView(head))) {
            result.outcome = ProbeOutcome::Background;
            return result;
        }
        if (!libraryPictureHeader(format->route, ByteView(head), claimed)) return result;
        noteSize(claimed.width, claimed.height);
        if (claimed.width > 0 && !fitsMemoryBudget(claimed.pixels()) && !reducibleRoute(format->route))
            return refusedForMemory();
        result.outcome = ProbeOutcome::Background;
        return result;
    }
    std::vector<uint8_t> head;
    if (!readFilePrefix(path, kPictureHeaderBytes, head)) return result;  // the load says why
    // A header that claims a picture larger than the budget is refused before any decoder
    // allocates (or decodes: some platform decoders work through the whole picture when opened).
    ClaimedSize claimed;
    const bool found = claimedPictureSize(ByteView(head), claimed);
    bool reducible = reduciblePlatformFile(ByteView(head));
    if (found && claimed.exact && !fitsMemoryBudget(claimed.pixels()) && !reducible) {
        noteSize(claimed.width, claimed.height);
        return refusedForMemory();
    }
    uint32_t width = 0, height = 0;
    JpegHeader header;
    const bool jpeg = startsWithJpegMarker(ByteView(head));
    if (jpeg && readJpegHeader(ByteView(head), header)) {
        width = static_cast<uint32_t>(header.width);
        height = static_cast<uint32_t>(header.height);
        result.jpeg = true;
        // A file far too small for the picture it claims is not decoded smaller.
        if (reducible) {
            std::error_code error;
            uintmax_t fileBytes = 0;
            try {
                fileBytes = std::filesystem::file_size(std::filesystem::path(path), error);
            } catch (...) {
                error = std::make_error_code(std::errc::invalid_argument);
            }
            if (!error && !jpegCanHoldItsPicture(fileBytes, header)) {
                reducible = false;
                noteSize(width, height);
                if (!fitsMemoryBudget(static_cast<uint64_t>(width) * height)) return refusedForMemory();
            }
        }
    } else if (found && !jpeg) {
        width = claimed.width;
        height = claimed.height;
    } else if (!platform.probeFrameSize || !platform.probeFrameSize(path, width, height)) {
        return result;
    }
    noteSize(width, height);
    const uint64_t pixels = static_cast<uint64_t>(width) * height;
    if (width == 0 || height == 0) return result;
    if (reducible && (pixels > kMaxFramePixels || !fitsMemoryBudget(pixels))) {
        result.outcome = ProbeOutcome::Background;  // decoded smaller
        return result;
    }
    if (pixels > kMaxFramePixels) return result;
    if (!fitsMemoryBudget(pixels)) return refusedForMemory();
    result.outcome = ProbeOutcome::Background;
    return result;
}

}  // namespace lumora
