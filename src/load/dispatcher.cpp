#include "load/dispatcher.h"

#include <algorithm>
#include <cstring>

#include "core/bytes.h"
#include "core/file_io.h"
#include "core/text.h"
#include "core/tone_map.h"
#include "decoders/amiga_icon.h"
#include "decoders/ani.h"
#include "decoders/colour_engine.h"
#include "decoders/embedded_profile.h"
#include "decoders/exr.h"
#include "decoders/icns.h"
#include "decoders/ilbm.h"
#include "decoders/netpbm.h"
#include "decoders/pcx.h"
#include "decoders/sgi.h"
#include "decoders/small_raster.h"
#include "decoders/stb.h"
#include "decoders/svg.h"
#include "decoders/xbm.h"
#include "decoders/xpm.h"
#include "load/raw_preview.h"

namespace lumora {

std::atomic<int32_t> lastWicConversionError{0};

bool readWholeFile(const std::wstring& path, std::vector<uint8_t>& bytes) {
    return readFileContents(path, bytes);
}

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

bool decodeWithStb(ByteView bytes, LoadedImage& image, StbMode mode) {
    Frame frame;
    if (mode == StbMode::HighDynamicRange) {
        // Radiance files through the library's own float reader, anything else it reads through
        // its 8-bit to float conversion; then one exposure for the whole picture.
        int width = 0, height = 0;
        std::vector<float> rgba;
        if (!decodeStbFloat(bytes.data(), bytes.size(), width, height, rgba)) return false;
        if (!toneMapToFrame(rgba.data(), width, height, frame)) return false;
    } else if (!decodeStbGeneral(bytes.data(), bytes.size(), frame)) {
        return false;
    }
    image.frames.push_back(std::move(frame));
    return true;
}

namespace {

// The file's bytes, read at most once per load and only when a route asks for them. An empty
// sequence counts as not yet read.
struct LazyBytes {
    const std::wstring& path;
    std::vector<uint8_t> data;
    bool get() {
        if (!data.empty()) return true;
        return readWholeFile(path, data);
    }
};

bool runDecodeFn(ByteView bytes, const DecodeFn& decode, LoadedImage& image, const wchar_t* name) {
    Frame frame;
    if (!decode(bytes, frame)) return false;
    image.frames.push_back(std::move(frame));
    image.formatName = name;
    return true;
}

// The route of the first row of the routing table that matches the extension; false when the
// route fails or no row matches.
bool tryRoute(const std::wstring& ext, LazyBytes& file, LoadedImage& image, const ImagingPlatform& platform) {
    auto bytesRoute = [&](const DecodeFn& fn, const wchar_t* name) {
        return file.get() && runDecodeFn(ByteView(file.data), fn, image, name);
    };
    // A renderer or reader that appends to the image itself; the row then names the format.
    auto imageRoute = [&](bool (*fn)(ByteView, LoadedImage&), const wchar_t* name) {
        if (!file.get() || !fn(ByteView(file.data), image)) return false;
        image.formatName = name;
        return true;
    };
    if (ext == L"svg") return imageRoute(renderSvg, L"SVG");
    if (ext == L"qoi") return bytesRoute(decodeQoi, L"QOI");
    if (ext == L"iff" || ext == L"ilbm" || ext == L"lbm" || ext == L"ham" || ext == L"ham8") {
        bool transparent = false;
        const DecodeFn ilbm = [&transparent](ByteView bytes, Frame& frame) { return decodeIlbm(bytes, frame, transparent); };
        if (!bytesRoute(ilbm, L"IFF ILBM (Amiga)")) return false;
        image.hasTransparency = transparent;
        const Frame& first = image.frames.front();
        image.enlargeToFit = first.width <= 1024 && first.height <= 1024;  // small pixel art opens enlarged
        return true;
    }
    if (ext == L"pbm" || ext == L"pgm" || ext == L"ppm" || ext == L"pam" || ext == L"pfm") {
        return bytesRoute(decodeNetpbm, L"Netpbm");
    }
    if (ext == L"pcx" || ext == L"dcx") {
        if (!file.get()) return false;
        // A DCX shows its first page only.
        const ByteView bytes = ext == L"dcx" ? dcxFirstPage(ByteView(file.data)) : ByteView(file.data);
        return runDecodeFn(bytes, decodePcx, image, ext == L"dcx" ? L"DCX" : L"PCX");
    }
    if (ext == L"xbm") return bytesRoute(decodeXbm, L"XBM");
    if (ext == L"xpm") return bytesRoute(decodeXpm, L"XPM");
    if (ext == L"wbmp") return bytesRoute(decodeWbmp, L"WBMP");
    if (ext == L"ras") return bytesRoute(decodeSunRaster, L"Sun Raster");
    if (ext == L"sgi") return bytesRoute(decodeSgi, L"SGI");
    if (ext == L"mac") return bytesRoute(decodeMacPaint, L"MacPaint");
    if (ext == L"hdr") {
        return imageRoute([](ByteView b, LoadedImage& i) { return decodeWithStb(b, i, StbMode::HighDynamicRange); },
                          L"Radiance HDR");
    }
    if (ext == L"tga" || ext == L"psd" || ext == L"pic") {
        if (!file.get() || !decodeWithStb(ByteView(file.data), image, StbMode::General)) return false;
        image.formatName = ext == L"tga" ? L"TGA" : ext == L"psd" ? L"Photoshop PSD (flattened)" : L"Softimage PIC";
        return true;
    }
    if (ext == L"exr") return imageRoute(decodeExr, L"OpenEXR (HDR, tone mapped)");
    if (ext == L"info") {
        if (!file.get() || !decodeAmigaIcon(ByteView(file.data), image, platform.decodeEmbeddedImage)) return false;
        image.enlargeToFit = true;
        image.detailsHeading = L"Amiga icon details";
        return true;
    }
    if (ext == L"icns") {
        if (!file.get() || !decodeIcns(ByteView(file.data), image, platform.decodeEmbeddedImage)) return false;
        image.formatName = L"ICNS";
        return true;
    }
    if (ext == L"ani") {
        if (!file.get() || !decodeAnimatedCursor(ByteView(file.data), image, platform.decodeEmbeddedImage)) return false;
        image.formatName = L"ANI (animated cursor)";
        return true;
    }
    if (ext == L"emf" || ext == L"wmf") {
        // Metafiles are played back by the platform from the path; without one there is no route.
        const bool emf = ext == L"emf";
        if (!platform.renderMetafile || !platform.renderMetafile(file.path, emf, image)) return false;
        image.formatName = emf ? L"EMF" : L"WMF";
        return true;
    }
    if (ext == L"cur") {
        if (!file.get() || file.data.size() <= 6 || !platform.decodeEmbeddedImage) return false;
        std::vector<uint8_t> copy = file.data;
        if (copy[2] == 2) copy[2] = 1;  // the cursor resource type read as an icon
        Frame frame;
        if (!platform.decodeEmbeddedImage(copy.data(), copy.size(), frame)) return false;
        image.frames.push_back(std::move(frame));
        image.formatName = L"CUR";
        return true;
    }
    return false;
}

bool scanTransparency(const LoadedImage& image) {
    for (const Frame& f : image.frames) {
        const size_t n = f.pixels.size();
        for (size_t i = 3; i < n; i += 4) {
            if (f.pixels[i] != 255) return true;
        }
    }
    return false;
}

}  // namespace

bool loadImage(const std::wstring& path, bool colorManagement, LoadedImage& image, std::wstring& failureText) {
    return loadImage(path, colorManagement, image, failureText, defaultImagingPlatform());
}

bool loadImage(const std::wstring& path, bool colorManagement, LoadedImage& image, std::wstring& failureText,
               const ImagingPlatform& platform) {
    image = LoadedImage();
    image.path = path;
    const std::wstring ext = fileExtension(path);
    LazyBytes file{path, {}};

    bool ok = tryRoute(ext, file, image, platform);
    if (!ok) {
        image.frames.clear();
        const bool raw = isRawExtension(ext);
        PlatformDecoder decoder = platform.openDecoder ? platform.openDecoder(path) : nullptr;
        if (decoder) {
            const bool skip = raw && platform.isTiffOrJpegContainer && platform.isTiffOrJpegContainer(decoder);
            if (!skip && platform.decode) ok = platform.decode(decoder, colorManagement, image);
        }
        if (!ok && raw) {
            image.frames.clear();
            image.metadataLines.clear();
            ok = decodeRawPreview(path, image, platform);
            if (!ok && decoder && platform.decode) {
                image.frames.clear();
                ok = platform.decode(decoder, colorManagement, image);
            }
        }
        if (!ok) {
            image.frames.clear();
            image.metadataLines.clear();
            image.decodedByWic = false;
            if (file.get() && decodeWithStb(ByteView(file.data), image, StbMode::General)) {
                image.formatName = L"image (built-in decoder)";
                ok = true;
                // stb_image hands over no profile: the PNG's iCCP chunk or the JPEG's APP2
                // segments, read from the file itself.
                const std::vector<uint8_t> profile = fileIccProfile(ByteView(file.data));
                ColourConverter converter;
                applyEmbeddedProfile(ByteView(profile), colorManagement, image.frames.front(), &image.colorProfileText,
                                     converter);
            }
        }
        decoder.reset();
    }

    if (ok && !image.frames.empty()) {
        if (!image.hasTransparency) image.hasTransparency = scanTransparency(image);
        return true;
    }
    failureText = kUnsupportedImageText;
    const int32_t error = lastWicConversionError.load(std::memory_order_relaxed);
    if (error < 0) failureText += formatWide(L" (WIC error 0x%08X)", static_cast<unsigned>(error));
    return false;
}

}  // namespace lumora
