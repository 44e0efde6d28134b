#include "load/format_previews.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "colour/colour_engine.h"
#include "colour/icc_profile.h"
#include "core/file_io.h"
#include "core/formats.h"
#include "core/load_cancel.h"
#include "core/memory_budget.h"
#include "core/text.h"
#include "decoders/avif_decoder.h"
#include "decoders/embedded_profile.h"
#include "decoders/heic.h"
#include "decoders/heif_thumbnail.h"
#include "decoders/webp.h"
#include "decoders/webp_scaled.h"
#include "load/jpeg_passes.h"
#include "load/png_passes.h"
#include "load/shrink_on_load.h"

namespace lumora {

namespace {

// The format name WIC gives PNG files, which the full load of one shows.
constexpr wchar_t kPngFormatName[] = L"PNG";
// WIC's PNG container, which the platform's encoder writes again when the picture is saved.
constexpr Guid kPngContainer{0x1b7cfaf4, 0x713f, 0x473c, {0xbb, 0xcd, 0x61, 0x37, 0x42, 0x5f, 0xae, 0xaf}};
// A picture decoded in bands is shown after each eighth of its rows.
constexpr int32_t kBandsPerPicture = 8;

// A picture reduced by a whole factor (each pixel the mean of a factor x factor block, those
// at the right and bottom edges of what is left), filled in from the top as rows arrive.
class ReducedRows {
public:
    ReducedRows(int32_t factor, const Frame& full) : factor_(factor) {
        allocateFrame(reduced_, (full.width + factor - 1) / factor, (full.height + factor - 1) / factor);
    }
    const Frame& reduced() const { return reduced_; }

    // Reduces the block rows that rows [0, done) of `full` complete; returns the first one made.
    int32_t advance(const Frame& full, int32_t done) {
        const int32_t first = blockRows_;
        if (reduced_.pixels.empty()) return first;
        std::vector<uint32_t> sums(static_cast<size_t>(reduced_.width) * 4);
        while (blockRows_ < reduced_.height) {
            const int32_t y0 = blockRows_ * factor_, y1 = std::min(y0 + factor_, full.height);
            if (y1 > done) break;
            std::fill(sums.begin(), sums.end(), 0u);
            for (int32_t y = y0; y < y1; ++y) {
                const uint8_t* in = full.pixels.data() + static_cast<size_t>(y) * full.width * 4;
                for (int32_t x = 0; x < full.width; ++x) {
                    uint32_t* sum = &sums[static_cast<size_t>(x / factor_) * 4];
                    for (int c = 0; c < 4; ++c) sum[c] += in[x * 4 + c];
                }
            }
            uint8_t* out = reduced_.pixels.data() + static_cast<size_t>(blockRows_) * reduced_.width * 4;
            for (int32_t bx = 0; bx < reduced_.width; ++bx) {
                const int32_t columns = std::min(factor_, full.width - bx * factor_);
                const uint32_t count = static_cast<uint32_t>(columns * (y1 - y0));
                for (int c = 0; c < 4; ++c) out[bx * 4 + c] = static_cast<uint8_t>((sums[bx * 4 + c] + count / 2) / count);
            }
            ++blockRows_;
        }
        return first;
    }
    // The block rows [from, blockRows_) for the colour step, and back.
    Frame rowsFrom(int32_t from) const {
        Frame rows;
        allocateFrame(rows, reduced_.width, blockRows_ - from);
        std::memcpy(rows.pixels.data(), reduced_.pixels.data() + static_cast<size_t>(from) * reduced_.width * 4,
                    rows.pixels.size());
        return rows;
    }
    void putRows(int32_t from, const Frame& rows) {
        std::memcpy(reduced_.pixels.data() + static_cast<size_t>(from) * reduced_.width * 4, rows.pixels.data(),
                    rows.pixels.size());
    }
    int32_t blockRows() const { return blockRows_; }

private:
    int32_t factor_;
    Frame reduced_;
    int32_t blockRows_ = 0;
};

// True when a pixel of the frame is not opaque.
bool anyTransparent(const Frame& frame) {
    for (size_t i = 3; i < frame.pixels.size(); i += 4) {
        if (frame.pixels[i] != 0xFF) return true;
    }
    return false;
}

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
    if (!decodeHeifThumbnail(bytes, avif, previewHasPictureShape, thumbnail)) return false;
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

namespace {

// A PNG's details from its header chunks, as the platform route gives them.
LoadedImage describePng(const std::wstring& path, ByteView bytes, const std::vector<uint8_t>& profile,
                        const ImagingPlatform& platform) {
    LoadedImage described;
    described.path = path;
    if (!profile.empty()) described.colorProfileText = colorProfileText(ByteView(profile));
    if (platform.describePicture) {
        // The chunks before the image data hold everything the platform reads about the file.
        const std::vector<uint8_t> head = pngHeaderChunks(bytes);
        if (!head.empty()) platform.describePicture(ByteView(head), described);
    }
    if (!described.decodedByWic) {
        described.containerFormat = kPngContainer;
        described.decodedByWic = true;
    }
    if (described.formatName.empty()) described.formatName = kPngFormatName;
    return described;
}

}  // namespace

bool loadPngReduced(const std::wstring& path, ByteView bytes, bool colorManagement, const ImagingPlatform& platform,
                    LoadedImage& image) {
    PngLayout layout;
    if (!readPngLayout(bytes, layout) || layout.interlaced) return false;
    // Beside the frame: the reducer's sums, libpng's rows (16-bit samples at most) and the row handed on.
    const uint64_t working = StreamingAreaReducer::workingBytes(layout.width, layout.width, layout.height) +
                             static_cast<uint64_t>(layout.width) * 20;
    int32_t targetWidth = 0, targetHeight = 0;
    if (!reducedSize(layout.width, layout.height, working, targetWidth, targetHeight)) throw MemoryBudgetExceeded();
    ReducedFrameBuilder builder;
    PngRowConsumer consumer;
    consumer.begin = [&](int32_t width, int32_t height) { return builder.start(width, height, targetWidth, targetHeight); };
    consumer.row = [&builder](const uint8_t* row) { builder.addRow(row); };
    if (!streamPngRows(bytes, consumer)) return false;
    Frame frame = builder.take();
    const std::vector<uint8_t> profile = pngIccProfile(bytes);
    LoadedImage described = describePng(path, bytes, profile, platform);
    ColourConverter converter;
    applyEmbeddedProfile(ByteView(profile), colorManagement, frame, &described.colorProfileText, converter);
    image = std::move(described);
    image.hasTransparency = anyTransparent(frame);
    markReduced(image, layout.width, layout.height);
    keepFrame(image, std::move(frame));
    return true;
}

BandedOutcome loadPngInBands(const StagedLoadRequest& request, ByteView bytes, const PreviewSink& preview,
                             LoadedImage& image, const ImagingPlatform& platform) {
    PngLayout layout;
    if (!readPngLayout(bytes, layout) || layout.interlaced) return BandedOutcome::Refused;
    int32_t coverWidth = 0, coverHeight = 0;
    sizeCoveringView(layout.width, layout.height, request.viewWidth, request.viewHeight, coverWidth, coverHeight);
    const int32_t factor = coverWidth < 1 ? 8 : std::max(1, std::min(layout.width / coverWidth, layout.height / coverHeight));
    const std::vector<uint8_t> profile = pngIccProfile(bytes);
    // The details from the header chunks first, so that every band carries them.
    LoadedImage described = describePng(request.path, bytes, profile, platform);
    ColourConverter converter;
    std::unique_ptr<ReducedRows> reduced;
    const auto band = [&](const Frame& sofar, int32_t done) {
        if (!preview) return;
        if (!reduced) reduced = std::make_unique<ReducedRows>(factor, sofar);
        const int32_t from = reduced->advance(sofar, done);
        if (reduced->blockRows() == from) return;
        if (!profile.empty()) {
            Frame rows = reduced->rowsFrom(from);
            applyEmbeddedProfile(ByteView(profile), request.colorManagement, rows, nullptr, converter);
            reduced->putRows(from, rows);
        }
        Frame copy;
        const Frame& shown = reduced->reduced();
        allocateFrame(copy, shown.width, shown.height);
        std::memcpy(copy.pixels.data(), shown.pixels.data(), copy.pixels.size());
        LoadPreview p = previewOf(request.path, std::move(copy), layout.width, layout.height);
        p.image.formatName = described.formatName;
        p.image.pixelFormatText = described.pixelFormatText;
        p.image.colorProfileText = described.colorProfileText;
        p.image.metadataLines = described.metadataLines;
        preview(std::move(p));
    };
    Frame frame;
    const int32_t bandRows = std::max(1, (layout.height + kBandsPerPicture - 1) / kBandsPerPicture);
    if (!decodePngRows(bytes, frame, bandRows, band)) return BandedOutcome::Refused;
    reduced.reset();
    image = std::move(described);
    applyEmbeddedProfile(ByteView(profile), request.colorManagement, frame, &image.colorProfileText, converter);
    image.hasTransparency = anyTransparent(frame);
    keepFrame(image, std::move(frame));
    return BandedOutcome::Loaded;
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
            if (!readFilePrefix(request.path, kPngLayoutBytes, head) || !readPngLayout(ByteView(head), layout) ||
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
    throwIfLoadCancelled();  // asked to stop while the preview was made or shown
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
