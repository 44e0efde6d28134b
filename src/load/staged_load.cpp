#include "load/staged_load.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "core/file_io.h"
#include "core/file_replace.h"
#include "core/formats.h"
#include "core/load_cancel.h"
#include "core/memory_budget.h"
#include "core/text.h"
#include "decoders/colour_engine.h"
#include "decoders/icc_profile.h"
#include "load/dispatcher.h"
#include "load/first_frame.h"
#include "load/jpeg_passes.h"
#include "load/jpeg_turbo.h"

namespace lumora {

namespace {

// The header of a JPEG lies in its first segments; the probe reads at most this much of it.
constexpr uint32_t kProbeBytes = 1u << 20;

// The platform decoder (after any built-in route) reads files of this extension.
bool platformRoute(const std::wstring& ext) {
    const FormatInfo* format = findFormat(ext);
    return !format || format->route == FormatRoute::Platform;
}

// Up to `limit` bytes from the start of the file; false when it cannot be opened.
bool readPrefix(const std::wstring& path, uint32_t limit, std::vector<uint8_t>& bytes) {
    const FileOperations& files = fileOperations();
    FileHandle file = kNoFile;
    uint32_t code = 0;
    if (!files.openForReading(path, file, code)) return false;
    uint64_t size = 0;
    bool ok = files.getSize(file, size, code);
    if (ok) {
        bytes.resize(static_cast<size_t>(std::min<uint64_t>(size, limit)));
        size_t total = 0;
        uint32_t got = 0;
        while (total < bytes.size() && files.read(file, bytes.data() + total, static_cast<uint32_t>(bytes.size() - total), got, code) &&
               got > 0)
            total += got;
        bytes.resize(total);
    }
    files.close(file, code);
    return ok;
}

// The platform's identifier of the JPEG container (the one the save commands test for).
constexpr Guid kJpegContainer{0x19e4a5aa, 0x5662, 0x4fc5, {0xa0, 0xc0, 0x17, 0x58, 0x02, 0x8e, 0x10, 0x57}};

// The picture's colours in sRGB through its APP2 profile when the switch asks for it; the
// profile's name for the details either way.
void manageColours(Frame& frame, const JpegHeader& header, bool colorManagement, ColourConverter& converter,
                   std::wstring* description = nullptr) {
    const ByteView profile(header.iccProfile.data(), header.iccProfile.size());
    if (profile.empty()) return;
    applyEmbeddedProfile(profile, colorManagement, frame, description, converter);
}

// Everything about the picture but its pixels, from its header.
void describeFromHeader(const std::wstring& path, const JpegHeader& header, LoadedImage& image) {
    image.path = path;
    image.formatName = L"JPEG";
    image.orientation = header.orientation;
    image.hasTransparency = false;
    if (!header.iccProfile.empty())
        image.colorProfileText = colorProfileText(ByteView(header.iccProfile.data(), header.iccProfile.size()));
}

// The size in the fixed header of a PNG (IHDR), GIF (logical screen) or BMP (info header), read
// without the platform decoder, some of which decode the whole picture when opened.
bool headerFrameSize(ByteView b, uint32_t& width, uint32_t& height) {
    static const uint8_t png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (b.size() >= 24 && std::equal(png, png + 8, b.begin()) && b[12] == 'I' && b[13] == 'H' && b[14] == 'D' &&
        b[15] == 'R') {
        width = (uint32_t(b[16]) << 24) | (uint32_t(b[17]) << 16) | (uint32_t(b[18]) << 8) | b[19];
        height = (uint32_t(b[20]) << 24) | (uint32_t(b[21]) << 16) | (uint32_t(b[22]) << 8) | b[23];
        return width > 0 && height > 0 && width <= 0x7FFFFFFF && height <= 0x7FFFFFFF;
    }
    if (b.size() >= 10 && b[0] == 'G' && b[1] == 'I' && b[2] == 'F' && b[3] == '8' && (b[4] == '7' || b[4] == '9') &&
        b[5] == 'a') {
        width = b[6] | (uint32_t(b[7]) << 8);
        height = b[8] | (uint32_t(b[9]) << 8);
        return width > 0 && height > 0;
    }
    if (b.size() >= 26 && b[0] == 'B' && b[1] == 'M') {
        const uint32_t info = b[14] | (uint32_t(b[15]) << 8) | (uint32_t(b[16]) << 16) | (uint32_t(b[17]) << 24);
        if (info < 40) return false;  // the old core header: the platform decides
        const int32_t w = static_cast<int32_t>(b[18] | (uint32_t(b[19]) << 8) | (uint32_t(b[20]) << 16) | (uint32_t(b[21]) << 24));
        const int32_t h = static_cast<int32_t>(b[22] | (uint32_t(b[23]) << 8) | (uint32_t(b[24]) << 16) | (uint32_t(b[25]) << 24));
        if (w <= 0 || h == 0 || h == INT32_MIN) return false;
        width = static_cast<uint32_t>(w);
        height = static_cast<uint32_t>(h < 0 ? -h : h);
        return true;
    }
    return false;
}

// The file's segments up to and including the first start-of-scan header, then an end of
// image; empty when the markers do not lead there.
std::vector<uint8_t> jpegHeaderSegments(ByteView b) {
    size_t i = 2;
    while (i + 4 <= b.size() && b[i] == 0xFF) {
        const uint8_t marker = b[i + 1];
        if (marker == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        const size_t length = (size_t(b[i + 2]) << 8) | b[i + 3];
        if (length < 2 || i + 2 + length > b.size()) return {};
        i += 2 + length;
        if (marker == 0xDA) {
            std::vector<uint8_t> head(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(i));
            head.push_back(0xFF);
            head.push_back(0xD9);
            return head;
        }
    }
    return {};
}

enum class JpegOutcome { Loaded, Refused, Cancelled };

// The libjpeg-turbo route. Refused: the caller goes on with loadImage.
JpegOutcome loadJpegStaged(const StagedLoadRequest& request, ByteView bytes, const PreviewSink& preview,
                           LoadedImage& image, const ImagingPlatform& platform) {
    JpegHeader header;
    if (!readJpegHeader(bytes, header)) return JpegOutcome::Refused;
    // A CMYK picture with a profile goes through the routes that convert its own ink values.
    if (header.cmyk && !header.iccProfile.empty()) return JpegOutcome::Refused;
    const std::atomic<bool>* cancel = LoadCancelScope::current();
    ColourConverter converter;
    // The file's own description (the platform's metadata), read once the first picture is out.
    LoadedImage described;
    bool describedRead = false;
    const auto describe = [&] {
        if (describedRead) return;
        describedRead = true;
        describeFromHeader(request.path, header, described);
        if (platform.describePicture) {
            // The segments before the first scan hold everything the platform reads about the
            // file; without the scan its decoder has no pixels to work on when it opens.
            std::vector<uint8_t> head = jpegHeaderSegments(bytes);
            if (!head.empty()) platform.describePicture(ByteView(head), described);
        }
        described.orientation = header.orientation;  // the file's own APP1 decides
        if (!described.decodedByWic) {
            // No platform description: still a JPEG file, which the platform's encoder rewrites.
            described.containerFormat = kJpegContainer;
            described.decodedByWic = true;
        }
        if (described.formatName.empty()) described.formatName = L"JPEG";
        described.hasTransparency = false;
    };
    const auto sendPreview = [&](Frame&& frame) {
        if (!preview) return;
        manageColours(frame, header, request.colorManagement, converter);
        LoadPreview p;
        describeFromHeader(request.path, header, p.image);
        p.image.frames.push_back(std::move(frame));
        p.fullWidth = header.width;
        p.fullHeight = header.height;
        preview(std::move(p));
    };

    Frame full;
    JpegDecodeResult result = JpegDecodeResult::Failed;
    bool needFullSize = true;
    if (request.previews && preview) {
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
    manageColours(full, header, request.colorManagement, converter, &described.colorProfileText);
    image = std::move(described);
    keepFrame(image, std::move(full));
    return JpegOutcome::Loaded;
}

}  // namespace

bool startsWithJpegMarker(ByteView bytes) {
    return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

bool loadImageStaged(const StagedLoadRequest& request, const PreviewSink& preview, LoadedImage& image,
                     std::wstring& failureText) {
    return loadImageStaged(request, preview, image, failureText, defaultImagingPlatform());
}

bool loadImageStaged(const StagedLoadRequest& request, const PreviewSink& preview, LoadedImage& image,
                     std::wstring& failureText, const ImagingPlatform& platform) {
    const std::wstring ext = fileExtension(request.path);
    if (platformRoute(ext)) {
        std::vector<uint8_t> head;
        if (readPrefix(request.path, 3, head) && startsWithJpegMarker(ByteView(head))) {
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
    // Every other file, and a JPEG the library refused: the platform decoder and the fallbacks.
    // A picture of several frames shows its first while the others follow.
    FirstFrameSink firstFrame;
    if (request.previews && preview) {
        firstFrame = [&](const LoadedImage& sofar, uint32_t) {
            LoadPreview p;
            p.image.path = sofar.path;
            p.image.formatName = sofar.formatName;
            p.image.hasTransparency = true;  // not scanned yet: the checkerboard shows through
            p.image.frames.push_back(sofar.frames.front());
            p.fullWidth = sofar.frames.front().width;
            p.fullHeight = sofar.frames.front().height;
            preview(std::move(p));
        };
    }
    const FirstFrameScope scope(std::move(firstFrame));
    return loadImage(request.path, request.colorManagement, image, failureText, platform);
}

ProbeResult probeImage(const std::wstring& path) { return probeImage(path, defaultImagingPlatform()); }

ProbeResult probeImage(const std::wstring& path, const ImagingPlatform& platform) {
    ProbeResult result;
    const std::wstring ext = fileExtension(path);
    // Built-in routes have no header check of their own, and camera RAW has its own chain.
    if (!platformRoute(ext) || isRawExtension(ext)) return result;
    std::vector<uint8_t> head;
    if (!readPrefix(path, kProbeBytes, head)) return result;  // the load says why
    uint32_t width = 0, height = 0;
    JpegHeader header;
    if (startsWithJpegMarker(ByteView(head)) && readJpegHeader(ByteView(head), header)) {
        width = static_cast<uint32_t>(header.width);
        height = static_cast<uint32_t>(header.height);
        result.jpeg = true;
    } else if (!headerFrameSize(ByteView(head), width, height) &&
               (!platform.probeFrameSize || !platform.probeFrameSize(path, width, height))) {
        return result;
    }
    result.width = static_cast<int32_t>(width);
    result.height = static_cast<int32_t>(height);
    // A first frame that cannot fit the picture's budget is refused before a window exists.
    const uint64_t pixels = static_cast<uint64_t>(width) * height;
    if (width == 0 || height == 0 || pixels > kMaxFramePixels) return result;
    if (pixels * 4 > memoryBudgetBytes()) {
        result.outcome = ProbeOutcome::Refused;
        result.failureText = kNotEnoughMemoryText;
        return result;
    }
    result.outcome = ProbeOutcome::Background;
    return result;
}

}  // namespace lumora
