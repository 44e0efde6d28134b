#include "load/dispatcher.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#include "colour/colour_engine.h"
#include "colour/icc_profile.h"
#include "core/bytes.h"
#include "core/file_io.h"
#include "core/load_cancel.h"
#include "core/memory_budget.h"
#include "core/text.h"
#include "core/tone_map.h"
#include "decoders/amiga_icon.h"
#include "decoders/ani.h"
#include "decoders/apng.h"
#include "decoders/avif_decoder.h"
#include "decoders/embedded_profile.h"
#include "decoders/exr.h"
#include "decoders/heic.h"
#include "decoders/icns.h"
#include "decoders/ilbm.h"
#include "decoders/jpeg2000.h"
#include "decoders/jxl.h"
#include "decoders/netpbm.h"
#include "decoders/pcx.h"
#include "decoders/psd.h"
#include "decoders/qoi_decoder.h"
#include "decoders/sgi.h"
#include "decoders/small_raster.h"
#include "decoders/stb.h"
#include "decoders/svg.h"
#include "decoders/webp.h"
#include "decoders/webp_scaled.h"
#include "decoders/xbm.h"
#include "decoders/xpm.h"
#include "load/first_frame.h"
#include "load/format_previews.h"
#include "load/jpeg_picture.h"
#include "load/picture_header.h"
#include "load/raw_develop.h"
#include "load/raw_preview.h"
#include "load/shrink_on_load.h"
#include "load/tiff_picture.h"

namespace lumora {

thread_local int32_t lastWicConversionError = 0;

ByteView dcxFirstPage(ByteView bytes) {
    if (bytes.size() > 12 && readLe32(bytes.data()) == 0x3ADE68B1u) {
        const uint32_t offset = readLe32(bytes.data() + 4);
        if (offset < bytes.size()) {
            // The page ends where the second one starts, so that an 8-bit page finds its
            // palette at its own end rather than at the end of the last page.
            const uint32_t next = readLe32(bytes.data() + 8);
            if (next > offset && next <= bytes.size()) return bytes.subspan(offset, next - offset);
            return bytes.subspan(offset);
        }
    }
    return bytes;
}

bool decodeWithStb(ByteView bytes, LoadedImage& image, StbMode mode, ByteView profile) {
    Frame frame;
    if (mode == StbMode::HighDynamicRange) {
        // Radiance files through the library's own float reader, anything else it reads through
        // its 8-bit to float conversion; then one exposure for the whole picture.
        int width = 0, height = 0;
        std::vector<float> rgba;
        if (!decodeStbFloat(bytes.data(), bytes.size(), width, height, rgba)) return false;
        if (!toneMapToFrame(rgba.data(), width, height, frame)) return false;
    } else if (!decodeStbGeneral(bytes.data(), bytes.size(), frame, profile)) {
        return false;
    }
    keepFrame(image, std::move(frame));
    return true;
}

namespace {

// The file's bytes, read at most once per load and only when a route asks for them; a read that
// failed fails every later route that asks too.
struct LazyBytes {
    const std::wstring& path;
    std::vector<uint8_t> data;
    enum class State { Unread, Read, Failed } state = State::Unread;
    bool get() {
        if (state == State::Unread) state = readFileForLoad(path, data) ? State::Read : State::Failed;
        return state == State::Read;
    }
};

bool runDecodeFn(ByteView bytes, const DecodeFn& decode, LoadedImage& image, const wchar_t* name) {
    Frame frame;
    if (!decode(bytes, frame)) return false;
    keepFrame(image, std::move(frame));
    image.formatName = name;
    return true;
}

// How much of a file for the platform decoder is read to find an animated PNG's acTL chunk; a
// PNG whose chunks before the image data are longer is read whole to find out.
constexpr uint32_t kAnimationScanBytes = 64 * 1024;

// A file for the platform decoder that is an animated PNG (acTL before the image data), whatever
// its name says, goes to the built-in decoder; every other file stays with the platform.
bool tryAnimatedPng(LazyBytes& file, LoadedImage& image) {
    ApngScan scan = ApngScan::Still;
    if (file.state == LazyBytes::State::Read) {
        scan = scanForAnimation(ByteView(file.data));
    } else {
        std::vector<uint8_t> prefix;
        if (!readFilePrefix(file.path, kAnimationScanBytes, prefix)) return false;
        scan = scanForAnimation(ByteView(prefix));
        if (scan == ApngScan::NeedMore && prefix.size() == kAnimationScanBytes && file.get())
            scan = scanForAnimation(ByteView(file.data));
    }
    return scan == ApngScan::Animated && file.get() && decodeApng(ByteView(file.data), image, offerFirstFrame);
}

// The routes whose decoder turns the file's bytes into one frame, under the row's name: one row
// each. Every other route is a case of tryRoute.
struct ByteDecoderRow {
    FormatRoute route;
    bool (*decode)(ByteView bytes, Frame& frame);
};
constexpr ByteDecoderRow kByteDecoders[] = {
    {FormatRoute::Qoi, decodeQoi},
    {FormatRoute::Netpbm, decodeNetpbm},
    {FormatRoute::Pcx, decodePcx},
    {FormatRoute::Xbm, decodeXbm},
    {FormatRoute::Xpm, decodeXpm},
    {FormatRoute::Wbmp, decodeWbmp},
    {FormatRoute::SunRaster, decodeSunRaster},
    {FormatRoute::Sgi, decodeSgi},
    {FormatRoute::MacPaint, decodeMacPaint},
};

// A still WebP whose full frame does not fit: libwebp's scaled decode to the largest size that
// does (its rescaler holds a few rows of the picture, never the whole). False for any other file.
bool decodeWebpToFit(ByteView bytes, LoadedImage& image) {
    uint32_t storedWidth = 0, storedHeight = 0;
    if (!shrinkOnLoadAllowed() || !readWebpSize(bytes, storedWidth, storedHeight) || storedWidth > INT32_MAX ||
        storedHeight > INT32_MAX || !fullFrameTooLarge(storedWidth, storedHeight)) {
        return false;
    }
    const int32_t width = static_cast<int32_t>(storedWidth), height = static_cast<int32_t>(storedHeight);
    // libwebp's own memory beside the frame: its decoder's rows and caches of macroblocks, the
    // rescaler's sums (about 170 bytes a pixel of width were measured on an 8000-wide picture).
    const uint64_t working = static_cast<uint64_t>(width) * 512;
    int32_t targetWidth = 0, targetHeight = 0;
    if (!reducedSize(width, height, working, targetWidth, targetHeight)) throw MemoryBudgetExceeded();
    const BudgetReservation libraryRows(working);
    if (!decodeWebpScaled(bytes, targetWidth, targetHeight, image)) return false;
    markReduced(image, width, height);
    // decodeWebpScaled appends the frame itself: count it as kept.
    commitToBudget(image.frames.back().pixels.size());
    return true;
}

// A JPEG 2000 picture whose full frame does not fit: the codestream's lowest reduction (1/2^r
// each way) whose frame and the library's samples of every component fit, from its own
// resolution levels. False for any other file; throws std::bad_alloc when not even the smallest
// level fits.
bool decodeJpeg2000ToFit(ByteView bytes, LoadedImage& image) {
    Jpeg2000Header header;
    if (!shrinkOnLoadAllowed() || !readJpeg2000Header(bytes, header) || !fullFrameTooLarge(header.width, header.height))
        return false;
    for (int reduce = 1; reduce < header.resolutions && reduce < 31; ++reduce) {
        const uint64_t w = (uint64_t{header.width} + (1u << reduce) - 1) >> reduce;
        const uint64_t h = (uint64_t{header.height} + (1u << reduce) - 1) >> reduce;
        // OpenJPEG's 32-bit samples of each component (up to four) beside the frame.
        if (w * h > reducedFramePixels(w * h * 4 * 4)) continue;
        if (!decodeJpeg2000Reduced(bytes, image, reduce) || image.frames.empty()) return false;
        markReduced(image, static_cast<int32_t>(header.width), static_cast<int32_t>(header.height));
        commitToBudget(image.frames.back().pixels.size());
        return true;
    }
    throw MemoryBudgetExceeded();
}

// A file for the platform decoder whose header claims a picture larger than the budget, decoded
// smaller by the built-in libraries that can stream it: JPEG at a DCT scale, PNG (not
// interlaced) through an area average. False for every other file.
bool loadPlatformFileReduced(LazyBytes& file, bool colorManagement, const ImagingPlatform& platform, LoadedImage& image) {
    if (!shrinkOnLoadAllowed() || !file.get()) return false;
    const ByteView bytes(file.data);
    if (startsWithJpegMarker(bytes)) return decodeJpegPicture(file.path, bytes, colorManagement, platform, image);
    return loadPngReduced(file.path, bytes, colorManagement, platform, image);
}

// The route of the extension's row of the format table; false when the route fails or the row
// has no built-in route. `colorManagement` converts what a route shows before it ends. A route
// that refuses the file outright (no other decoder is to see it) says why in `refusal`.
bool tryRoute(const std::wstring& ext, LazyBytes& file, LoadedImage& image, const ImagingPlatform& platform,
              bool colorManagement, std::wstring& refusal) {
    const FormatInfo* format = findFormat(ext);
    if (!format) return tryAnimatedPng(file, image);
    const wchar_t* name = format->displayName;
    auto bytesRoute = [&](const DecodeFn& fn) {
        return file.get() && runDecodeFn(ByteView(file.data), fn, image, name);
    };
    // A renderer or reader that appends to the image itself; the row then names the format.
    auto imageRoute = [&](bool (*fn)(ByteView, LoadedImage&)) {
        if (!file.get() || !fn(ByteView(file.data), image)) return false;
        image.formatName = name;
        return true;
    };
    for (const ByteDecoderRow& row : kByteDecoders) {
        if (row.route == format->route) return bytesRoute(row.decode);
    }
    switch (format->route) {
        case FormatRoute::Svg: return imageRoute(renderSvg);
        // The built-in libraries first; what they refuse goes on to the platform decoder, so an
        // installed system codec still helps. Each names the format itself.
        case FormatRoute::Webp:
            return file.get() && (decodeWebpToFit(ByteView(file.data), image) || decodeWebp(ByteView(file.data), image));
        case FormatRoute::Avif: return file.get() && decodeAvif(ByteView(file.data), image);
        case FormatRoute::Heif: return file.get() && decodeHeic(ByteView(file.data), image);
        case FormatRoute::JpegXl: {
            if (!file.get()) return false;
            const JxlEarlyStages early = jxlPreviewStages(standInRequest(), colorManagement);
            return decodeJxl(ByteView(file.data), image, kMaxFramePixels, &early);
        }
        case FormatRoute::Jpeg2000:
            return file.get() && (decodeJpeg2000ToFit(ByteView(file.data), image) || decodeJpeg2000(ByteView(file.data), image));
        case FormatRoute::Tiff: return file.get() && loadTiffPicture(ByteView(file.data), colorManagement, image, refusal);
        case FormatRoute::Ilbm: {
            bool transparent = false;
            const DecodeFn ilbm = [&transparent](ByteView bytes, Frame& frame) { return decodeIlbm(bytes, frame, transparent); };
            if (!bytesRoute(ilbm)) return false;
            image.hasTransparency = transparent;
            const Frame& first = image.frames.front();
            image.enlargeToFit = first.width <= 1024 && first.height <= 1024;  // small pixel art opens enlarged
            return true;
        }
        case FormatRoute::Dcx:
            // A DCX shows its first page only.
            return file.get() && runDecodeFn(dcxFirstPage(ByteView(file.data)), decodePcx, image, name);
        case FormatRoute::Radiance:
            return imageRoute([](ByteView b, LoadedImage& i) { return decodeWithStb(b, i, StbMode::HighDynamicRange); });
        case FormatRoute::StbImage:
            if (!file.get() || !decodeWithStb(ByteView(file.data), image, StbMode::General)) return false;
            image.formatName = name;
            return true;
        case FormatRoute::Psd: return file.get() && decodePsd(ByteView(file.data), image);
        case FormatRoute::Exr: return imageRoute(decodeExr);
        case FormatRoute::AmigaIcon:
            if (!file.get() || !decodeAmigaIcon(ByteView(file.data), image, platform.decodeEmbeddedImage)) return false;
            image.enlargeToFit = true;
            image.detailsHeading = L"Amiga icon details";
            return true;
        case FormatRoute::Icns:
            if (!file.get() || !decodeIcns(ByteView(file.data), image, platform.decodeEmbeddedImage)) return false;
            image.formatName = name;
            return true;
        case FormatRoute::AnimatedCursor:
            if (!file.get() || !decodeAnimatedCursor(ByteView(file.data), image, platform.decodeEmbeddedImage)) return false;
            image.formatName = name;
            return true;
        case FormatRoute::Emf:
        case FormatRoute::Wmf:
            // Metafiles are played back by the platform from the path; without one there is no route.
            if (!platform.renderMetafile || !platform.renderMetafile(file.path, format->route == FormatRoute::Emf, image))
                return false;
            image.formatName = name;
            return true;
        case FormatRoute::Cursor: {
            if (!file.get() || file.data.size() <= 6 || !platform.decodeEmbeddedImage) return false;
            std::vector<uint8_t> copy = file.data;
            if (copy[2] == 2) copy[2] = 1;  // the cursor resource type read as an icon
            Frame frame;
            if (!platform.decodeEmbeddedImage(copy.data(), copy.size(), frame)) return false;
            image.frames.push_back(std::move(frame));
            image.formatName = name;
            return true;
        }
        case FormatRoute::CameraRaw:
            // Developed through LibRaw; what it does not read goes on to the platform's codec and
            // the embedded preview.
            return file.get() && loadDevelopedRaw(ByteView(file.data), image, platform);
        case FormatRoute::Platform: return tryAnimatedPng(file, image);
        case FormatRoute::Archive: return false;
        default: return false;  // a row of kByteDecoders
    }
    return false;
}

// Frames of a route that failed, dropped before the next one; the budget no longer counts them.
void forgetFrames(LoadedImage& image) {
    image.frames.clear();
    if (LoadBudget* budget = LoadBudget::current()) budget->forgetCommitted();
}

// False when the header of a file for the platform decoder claims a picture larger than the
// load's budget.
bool claimedSizeFits(LazyBytes& file) {
    std::vector<uint8_t> prefix;
    ByteView head;
    if (file.state == LazyBytes::State::Read) {
        head = ByteView(file.data);
    } else if (readFilePrefix(file.path, kPictureHeaderBytes, prefix)) {
        head = ByteView(prefix);
    }
    ClaimedSize claimed;
    return !claimedPictureSize(head, claimed) || !claimed.exact || fitsMemoryBudget(claimed.pixels());
}

}  // namespace

static_assert(std::endian::native == std::endian::little, "pixels are read as little-endian words");

bool scanTransparency(const LoadedImage& image) {
    // The alpha bytes of a block of pixels are ANDed together (a loop the compiler vectorises);
    // the scan stops after the first block holding one below 255.
    // The load's cancel flag is looked at every 256 blocks (a millisecond or so).
    constexpr size_t kBlockPixels = 4096;
    constexpr size_t kBlocksBetweenLooks = 256;
    for (const Frame& f : image.frames) {
        const uint8_t* pixels = f.pixels.data();
        const size_t count = f.pixels.size() / 4;
        for (size_t start = 0; start < count; start += kBlockPixels) {
            if (start % (kBlockPixels * kBlocksBetweenLooks) == 0) throwIfLoadCancelled();
            const size_t end = std::min(count, start + kBlockPixels);
            uint32_t all = 0xFFFFFFFFu;
            for (size_t i = start; i < end; ++i) {
                uint32_t pixel;
                std::memcpy(&pixel, pixels + i * 4, 4);
                all &= pixel;
            }
            // Alpha is the fourth byte of each pixel: the top one on the little-endian targets.
            if ((all >> 24) != 0xFF) return true;
        }
    }
    return false;
}

bool loadImage(const std::wstring& path, bool colorManagement, LoadedImage& image, std::wstring& failureText) {
    return loadImage(path, colorManagement, image, failureText, defaultImagingPlatform(), currentLoadContext());
}

bool loadImage(const std::wstring& path, bool colorManagement, LoadedImage& image, std::wstring& failureText,
               const LoadContext& context) {
    return loadImage(path, colorManagement, image, failureText, defaultImagingPlatform(), context);
}

bool loadImage(const std::wstring& path, bool colorManagement, LoadedImage& image, std::wstring& failureText,
               const ImagingPlatform& platform) {
    return loadImage(path, colorManagement, image, failureText, platform, currentLoadContext());
}

namespace {

bool loadWithinBudget(const std::wstring& path, bool colorManagement, LoadedImage& image, std::wstring& failureText,
                      const ImagingPlatform& platform) {
    image.path = path;
    const std::wstring ext = fileExtension(path);
    LazyBytes file{path, {}, LazyBytes::State::Unread};

    std::wstring refusal;
    bool ok = false;
    bool coloursFinal = false;
    {
        // Decoders whose libraries hand over straight colours convert them before premultiplying.
        const StraightColourScope straightColour(colorManagement);
        ok = tryRoute(ext, file, image, platform, colorManagement, refusal);
        coloursFinal = straightColour.tookFrames();
    }
    if (!ok && !refusal.empty()) {
        // A damaged file the route recognised: no other decoder gets it (the platform's may
        // crash on it).
        forgetFrames(image);
        image = LoadedImage();
        image.path = path;
        failureText = refusal;
        return false;
    }
    if (ok && !coloursFinal && !image.iccProfile.empty()) {
        // A built-in decoder's embedded profile (or one made from its CICP code points); the
        // decoder has named it in the details already.
        ColourConverter converter;
        for (Frame& frame : image.frames) {
            applyEmbeddedProfile(ByteView(image.iccProfile), colorManagement, frame, nullptr, converter);
        }
    }
    if (!ok) {
        forgetFrames(image);
        const bool raw = isRawExtension(ext);
        if (!raw && !claimedSizeFits(file)) {
            // Refused before the platform decoder allocates, or works through a picture no memory
            // holds, unless a built-in library decodes it smaller.
            if (loadPlatformFileReduced(file, colorManagement, platform, image)) {
                image.hasTransparency = image.hasTransparency || scanTransparency(image);
                return true;
            }
            failureText = kNotEnoughMemoryText;
            return false;
        }
        PlatformDecoder decoder = platform.openDecoder ? platform.openDecoder(path) : nullptr;
        if (decoder) {
            const bool skip = raw && platform.isTiffOrJpegContainer && platform.isTiffOrJpegContainer(decoder);
            if (!skip && platform.decode) ok = platform.decode(decoder, colorManagement, image);
        }
        if (!ok && raw) {
            forgetFrames(image);
            image.metadataLines.clear();
            ok = decodeRawPreview(path, image, platform);
            if (!ok && decoder && platform.decode) {
                forgetFrames(image);
                ok = platform.decode(decoder, colorManagement, image);
            }
        }
        if (!ok && file.get() && startsWithJpegMarker(ByteView(file.data))) {
            // A JPEG the platform refused (one cut short, most often): libjpeg-turbo shows what
            // the data holds.
            forgetFrames(image);
            image.metadataLines.clear();
            ok = decodeJpegPicture(path, ByteView(file.data), colorManagement, platform, image);
        }
        if (!ok) {
            forgetFrames(image);
            image.metadataLines.clear();
            image.decodedByWic = false;
            // stb_image hands over no profile: the PNG's iCCP chunk or the JPEG's APP2 segments,
            // read from the file itself, convert its straight colours before they are premultiplied.
            const std::vector<uint8_t> profile = file.get() ? fileIccProfile(ByteView(file.data)) : std::vector<uint8_t>();
            const StraightColourScope straightColour(colorManagement);
            if (file.get() && decodeWithStb(ByteView(file.data), image, StbMode::General, ByteView(profile))) {
                image.formatName = L"image (built-in decoder)";
                ok = true;
                if (!profile.empty()) image.colorProfileText = colorProfileText(ByteView(profile));
            }
        }
        decoder.reset();
    }

    if (ok && !image.frames.empty()) {
        if (!image.hasTransparency) image.hasTransparency = scanTransparency(image);
        return true;
    }
    failureText = kUnsupportedImageText;
    const int32_t error = lastWicConversionError;
    if (error < 0) failureText += formatWide(L" (WIC error 0x%08X)", static_cast<unsigned>(error));
    return false;
}

}  // namespace

bool loadImage(const std::wstring& path, bool colorManagement, LoadedImage& image, std::wstring& failureText,
               const ImagingPlatform& platform, const LoadContext& context) {
    image = LoadedImage();
    lastWicConversionError = 0;  // an earlier load's failure is not this one's
    const LoadContextInUse inUse(context);
    try {
        LoadBudget budget;
        return loadWithinBudget(path, colorManagement, image, failureText, platform);
    } catch (const LoadCancelled&) {
        // Asked to stop: nothing of the load is kept, and nothing is said.
        image = LoadedImage();
        image.path = path;
        failureText.clear();
        return false;
    } catch (const std::bad_alloc&) {
        // Out of memory, or past the picture's budget: the load fails as a whole, frames made
        // so far go with it.
        image = LoadedImage();
        image.path = path;
        failureText = kNotEnoughMemoryText;
        return false;
    }
}

}  // namespace lumora
