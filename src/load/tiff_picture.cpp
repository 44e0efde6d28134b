/*
 * Turns TIFF bytes into the pages of a LoadedImage and, separately, sends an early preview made
 * from a reduced version held in the same file. loadTiffPicture hands decodeTiff two callbacks,
 * one offering the first page once it is done and one choosing a smaller size when the full frame
 * is too large; the fields collected on the way become metadata lines afterwards. sendTiffPreview
 * reads the file for itself and shares no state with the full load, and a preview that cannot be
 * made is dropped without an error.
 */
#include "load/tiff_picture.h"

#include <algorithm>
#include <climits>

#include "colour/colour_engine.h"
#include "core/file_io.h"
#include "core/load_cancel.h"
#include "core/memory_budget.h"
#include "decoders/tiff.h"
#include "load/first_frame.h"
#include "load/shrink_on_load.h"
#include "metadata/metadata.h"

namespace lumora {

namespace {

// The TIFF container as the platform names it: the save commands rewrite such a file in its
// own format.
constexpr Guid kTiffContainer{0x163bcc30, 0xe2e9, 0x4f0b, {0x96, 0x1d, 0xa3, 0xe9, 0xfd, 0xb7, 0x88, 0xa3}};

// libtiff decodes the pages, yet the image gets the container and the flag the platform route
// would set, so code that reads them sees no difference between the routes.
void describeAsTiff(LoadedImage& image) {
    image.containerFormat = kTiffContainer;
    image.decodedByWic = true;
}

}  // namespace

std::wstring damagedTiffText(const std::wstring& problem) { return L"Damaged TIFF file: " + problem; }

bool loadTiffPicture(ByteView bytes, bool colorManagement, LoadedImage& image, std::wstring& refusal) {
    std::vector<TiffField> fields;
    TiffDecodeOptions options;
    options.colorManagement = colorManagement;
    // The decoder writes through this pointer, so the vector has to outlive the call; it is read
    // only after Decoded.
    options.fields = &fields;
    options.firstPageDone = [](const LoadedImage& sofar, uint32_t pages) { offerFirstFrame(sofar, pages); };
    if (shrinkOnLoadAllowed()) {
        // A first page whose full frame does not fit is reduced to the largest size that does.
        options.reduceFirstPage = [](uint32_t width, uint32_t height, uint64_t working, int32_t& reducedWidth,
                                     int32_t& reducedHeight) {
            // False: the full frame fits, and nothing has to be reduced.
            if (!fullFrameTooLarge(width, height)) return false;
            // The casts below need sides that fit a signed 32-bit number; a page beyond that is
            // refused as over budget.
            if (width > INT32_MAX || height > INT32_MAX) throw MemoryBudgetExceeded();
            const int32_t w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
            // Beside the decoder's buffers: the reducer's sums.
            if (!reducedSize(w, h, working + StreamingAreaReducer::workingBytes(w, w, h), reducedWidth, reducedHeight))
                throw MemoryBudgetExceeded();
            return true;
        };
    }
    std::wstring problem;
    switch (decodeTiff(bytes, options, image, problem)) {
        case TiffOutcome::Decoded: break;
        case TiffOutcome::Unsupported: return false;
        case TiffOutcome::Damaged:
            refusal = damagedTiffText(problem);
            return false;
    }
    for (const TiffField& field : fields) {
        std::wstring line;
        const MetadataValue value = field.kind == TiffField::Kind::Rational         ? MetadataValue::ofRational(field.packed)
                                    : field.kind == TiffField::Kind::SignedRational ? MetadataValue::ofSignedRational(field.packed)
                                                                                    : MetadataValue::ofText(field.text);
        // The count takes in lines the image already had. Past the limit the remaining fields are
        // still walked but add nothing, and a field metadataLineFor turns down leaves no empty
        // line.
        if (image.metadataLines.size() < kMaxMetadataLines && metadataLineFor(field.path, value, line))
            image.metadataLines.push_back(std::move(line));
    }
    describeAsTiff(image);
    return true;
}

void sendTiffPreview(const StagedLoadRequest& request, const PreviewSink& preview) {
    // Tested before the file is read: without a view there is no size to cover.
    if (request.viewWidth < 1 || request.viewHeight < 1) return;
    try {
        LoadBudget budget;
        std::vector<uint8_t> bytes;
        TiffHeader header;
        if (!readFileForLoad(request.path, bytes) || !readTiffHeader(ByteView(bytes), header) || header.width < 1) return;
        // The size the full picture is shown at, as the stored picture sees the view: orientations
        // 5 to 8 turn it a quarter.
        const bool turned = header.orientation >= 5 && header.orientation <= 8;
        int32_t coverWidth = 0, coverHeight = 0;
        // TIFF sides are unsigned, so they are capped before the cast. With orientation 6 and a
        // view of 1200 x 800, the stored picture, still on its side, has to cover 800 x 1200.
        sizeCoveringView(static_cast<int32_t>(std::min<uint32_t>(header.width, INT32_MAX)),
                         static_cast<int32_t>(std::min<uint32_t>(header.height, INT32_MAX)),
                         turned ? request.viewHeight : request.viewWidth, turned ? request.viewWidth : request.viewHeight,
                         coverWidth, coverHeight);
        uint32_t fullWidth = 0, fullHeight = 0;
        LoadPreview p;
        TiffDecodeOptions options;
        options.colorManagement = request.colorManagement;
        if (!decodeTiffReducedPage(ByteView(bytes), coverWidth, coverHeight, options, p.image, fullWidth, fullHeight) ||
            p.image.frames.empty())
            return;
        // Asked once more between decoding and delivery, so that a load stopped meanwhile does not
        // go on to show its preview.
        throwIfLoadCancelled();
        // Converted before it is sent; otherwise the colours would jump when the full picture
        // takes its place.
        if (!p.image.iccProfile.empty()) {
            ColourConverter converter;
            applyEmbeddedProfile(ByteView(p.image.iccProfile), request.colorManagement, p.image.frames.front(), nullptr,
                                 converter);
        }
        p.image.path = request.path;
        p.image.hasTransparency = true;  // not scanned yet: the checkerboard shows through
        describeAsTiff(p.image);
        p.fullWidth = static_cast<int32_t>(fullWidth);
        p.fullHeight = static_cast<int32_t>(fullHeight);
        preview(std::move(p));
    } catch (const std::bad_alloc&) {
        // No room for the preview: the full load decides.
    }
}

}  // namespace lumora
