#include "load/jpeg_picture.h"

#include "core/load_cancel.h"
#include "core/memory_budget.h"
#include "decoders/icc_profile.h"
#include "load/picture_header.h"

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

bool decodeJpegPicture(const std::wstring& path, ByteView bytes, bool colorManagement, const ImagingPlatform& platform,
                       LoadedImage& image) {
    JpegHeader header;
    if (!readJpegHeader(bytes, header)) return false;
    ColourConverter converter;
    JpegDecodeOptions options;
    options.cancel = LoadCancelScope::current();
    if (colorManagement && header.cmyk) {
        // The inks through the file's CMYK profile, as the platform's route converts them.
        options.cmykProfile = ByteView(header.iccProfile.data(), header.iccProfile.size());
        options.converter = &converter;
    }
    Frame frame;
    const JpegDecodeResult result = decodeJpeg(bytes, options, frame);
    throwIfLoadCancelled();
    if (result != JpegDecodeResult::Complete && result != JpegDecodeResult::Partial) return false;
    LoadedImage described;
    describeJpegPicture(path, bytes, header, platform, described);
    convertJpegColours(frame, header, colorManagement, converter, &described.colorProfileText);
    described.incomplete = result == JpegDecodeResult::Partial;
    image = std::move(described);
    keepFrame(image, std::move(frame));
    return true;
}

}  // namespace lumora
