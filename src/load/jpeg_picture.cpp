#include "load/jpeg_picture.h"

#include <algorithm>

#include "colour/icc_profile.h"
#include "core/load_cancel.h"
#include "core/load_context.h"
#include "core/memory_budget.h"
#include "load/picture_header.h"
#include "load/shrink_on_load.h"

namespace lumora {

namespace {

// The platform's identifier of the JPEG container (the one the save commands test for).
constexpr Guid kJpegContainer{0x19e4a5aa, 0x5662, 0x4fc5, {0xa0, 0xc0, 0x17, 0x58, 0x02, 0x8e, 0x10, 0x57}};

}  // namespace

void describeFromJpegHeader(const std::wstring& path, const JpegHeader& header, LoadedImage& image) {
    image.path = path;
    image.formatName = L"JPEG";
    image.orientation = header.orientation;
    image.hasTransparency = false;
    if (!header.iccProfile.empty())
        image.colorProfileText = colorProfileText(ByteView(header.iccProfile.data(), header.iccProfile.size()));
}

void describeJpegPicture(const std::wstring& path, ByteView bytes, const JpegHeader& header,
                         const ImagingPlatform& platform, LoadedImage& image) {
    describeFromJpegHeader(path, header, image);
    if (platform.describePicture) {
        // The segments before the first scan hold everything the platform reads about the file;
        // without the scan its decoder has no pixels to work on when it opens.
        const std::vector<uint8_t> head = jpegHeaderSegments(bytes);
        if (!head.empty()) platform.describePicture(ByteView(head), image);
    }
    image.orientation = header.orientation;  // the file's own APP1 decides
    if (!image.decodedByWic) {
        // No platform description: still a JPEG file, which the platform's encoder rewrites.
        image.containerFormat = kJpegContainer;
        image.decodedByWic = true;
    }
    if (image.formatName.empty()) image.formatName = L"JPEG";
    image.hasTransparency = false;
}

void convertJpegColours(Frame& frame, const JpegHeader& header, bool colorManagement, ColourConverter& converter,
                        std::wstring* description) {
    const ByteView profile(header.iccProfile.data(), header.iccProfile.size());
    if (profile.empty()) return;
    if (header.cmyk) {
        // A CMYK profile converts the inks as the file stores them, in the decode itself.
        if (description) *description = colorProfileText(profile);
        return;
    }
    applyEmbeddedProfile(profile, colorManagement, frame, description, converter);
}

bool jpegRouteTakes(const JpegHeader& header) { return !(header.cmyk && !header.iccProfile.empty()); }

namespace {

// What libjpeg holds beside a frame `outWidth` wide of a picture `storedWidth` wide: its rows of
// samples and upsampling buffers (a few bands of 16 rows), and the receiver's row.
uint64_t jpegWorkingBytes(int32_t storedWidth, int32_t outWidth) {
    return static_cast<uint64_t>(std::max(outWidth, 0)) * 4 * 64 + static_cast<uint64_t>(std::max(storedWidth, 0)) * 48;
}

// The budget left for libjpeg's own arrays beside a frame of `frameBytes`.
uint64_t libraryMemoryBeside(uint64_t frameBytes) {
    const LoadBudget* budget = LoadBudget::current();
    const uint64_t limit = budget ? budget->limit() : currentLoadContext().budgetLimit();
    const uint64_t held = (budget ? budget->committed() : 0) + frameBytes;
    return held < limit ? limit - held : 0;
}

}  // namespace

bool jpegCanHoldItsPicture(uint64_t fileBytes, const JpegHeader& header) {
    if (header.arithmetic) return true;
    const uint64_t blocks = ((static_cast<uint64_t>(header.width) + 7) / 8) * ((static_cast<uint64_t>(header.height) + 7) / 8);
    return fileBytes >= blocks / 8;
}

JpegDecodeResult decodeJpegToFit(ByteView bytes, const JpegHeader& header, const JpegDecodeOptions& options, Frame& frame,
                                 bool& reduced) {
    reduced = false;
    if (!shrinkOnLoadAllowed() || !fullFrameTooLarge(static_cast<uint64_t>(header.width), static_cast<uint64_t>(header.height)) ||
        !jpegCanHoldItsPicture(bytes.size(), header))
        return decodeJpeg(bytes, options, frame);
    reduced = true;
    JpegDecodeOptions scaled = options;
    for (int m = 7; m >= 1; --m) {
        int32_t w = 0, h = 0;
        jpegScaledSize(header.width, header.height, m, w, h);
        const uint64_t pixels = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
        if (pixels > reducedFramePixels(jpegWorkingBytes(header.width, w))) continue;
        scaled.scaleEighths = m;
        scaled.maxLibraryMemory = std::min(options.maxLibraryMemory, libraryMemoryBeside(pixels * 4));
        return decodeJpeg(bytes, scaled, frame);
    }
    // Even 1/8 is too large: its rows area-averaged as they come.
    int32_t eighthWidth = 0, eighthHeight = 0;
    jpegScaledSize(header.width, header.height, 1, eighthWidth, eighthHeight);
    const uint64_t working = jpegWorkingBytes(header.width, eighthWidth) +
                             StreamingAreaReducer::workingBytes(eighthWidth, eighthWidth, eighthHeight);
    int32_t targetWidth = 0, targetHeight = 0;
    if (!reducedSize(eighthWidth, eighthHeight, working, targetWidth, targetHeight)) throw MemoryBudgetExceeded();
    ReducedFrameBuilder builder;
    if (!builder.start(eighthWidth, eighthHeight, targetWidth, targetHeight)) return JpegDecodeResult::Failed;
    scaled.scaleEighths = 1;
    scaled.maxLibraryMemory = std::min(options.maxLibraryMemory, libraryMemoryBeside(0));
    scaled.rows = [&builder](const uint8_t* row) { builder.addRow(row); };
    const JpegDecodeResult result = decodeJpeg(bytes, scaled, frame);
    if (result != JpegDecodeResult::Complete && result != JpegDecodeResult::Partial) return result;
    frame = builder.take();
    return result;
}

bool decodeJpegPicture(const std::wstring& path, ByteView bytes, bool colorManagement, const ImagingPlatform& platform,
                       LoadedImage& image) {
    JpegHeader header;
    if (!readJpegHeader(bytes, header)) return false;
    ColourConverter converter;
    JpegDecodeOptions options;
    options.cancel = currentLoadContext().cancel;
    if (colorManagement && header.cmyk) {
        // The inks through the file's CMYK profile, as the platform's route converts them.
        options.cmykProfile = ByteView(header.iccProfile.data(), header.iccProfile.size());
        options.converter = &converter;
    }
    Frame frame;
    bool reduced = false;
    const JpegDecodeResult result = decodeJpegToFit(bytes, header, options, frame, reduced);
    throwIfLoadCancelled();
    if (result != JpegDecodeResult::Complete && result != JpegDecodeResult::Partial) return false;
    LoadedImage described;
    describeJpegPicture(path, bytes, header, platform, described);
    convertJpegColours(frame, header, colorManagement, converter, &described.colorProfileText);
    described.incomplete = result == JpegDecodeResult::Partial;
    if (reduced) markReduced(described, header.width, header.height);
    image = std::move(described);
    keepFrame(image, std::move(frame));
    return true;
}

}  // namespace lumora
