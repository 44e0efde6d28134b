#include "decoders/tiff.h"

#if LUMORA_HAVE_TIFF
#include <tiffio.h>
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "colour/colour_engine.h"
#include "colour/icc_profile.h"
#include "core/area_scale.h"
#include "core/load_cancel.h"
#include "core/memory_budget.h"
#include "core/text.h"
#include "core/tone_map.h"

namespace lumora {

namespace {

// The TIFF header: "II" or "MM", then 42 (classic) or 43 (BigTIFF) in that byte order.
struct TiffStart {
    static constexpr size_t kSize = 8;
    static constexpr uint16_t kClassic = 42;
    static constexpr uint16_t kBig = 43;
};

// 0 when the bytes start no TIFF header, else its version (42 or 43).
uint16_t tiffVersion(ByteView b) {
    if (b.size() < TiffStart::kSize) return 0;
    uint16_t version = 0;
    if (b[0] == 'I' && b[1] == 'I') {
        version = static_cast<uint16_t>(b[2] | (b[3] << 8));
    } else if (b[0] == 'M' && b[1] == 'M') {
        version = static_cast<uint16_t>((b[2] << 8) | b[3]);
    } else {
        return 0;
    }
    return version == TiffStart::kClassic || version == TiffStart::kBig ? version : 0;
}

}  // namespace

#if LUMORA_HAVE_TIFF

static_assert(std::endian::native == std::endian::little, "decoded 24-bit samples are read as little-endian");

namespace {

// Pages listed at most: the frames of a picture are bounded anyway, and a directory chain of
// millions of entries (valid, without a loop) would otherwise be walked to its end.
constexpr uint32_t kMaxDirectories = 2 * kMaxAnimationFrames;
// A colour map, an ICC profile or a text tag larger than this is not believed.
constexpr uint64_t kMaxTextBytes = 4096;

// --- libtiff's input: the file's bytes in memory -----------------------------------------

struct MemoryFile {
    ByteView bytes;
    uint64_t position = 0;
};

tmsize_t readMemory(thandle_t handle, void* into, tmsize_t size) {
    auto* f = static_cast<MemoryFile*>(handle);
    if (size <= 0 || f->position >= f->bytes.size()) return 0;
    const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(size), f->bytes.size() - f->position);
    std::memcpy(into, f->bytes.data() + f->position, static_cast<size_t>(n));
    f->position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t writeNothing(thandle_t, void*, tmsize_t) { return -1; }

toff_t seekMemory(thandle_t handle, toff_t offset, int whence) {
    auto* f = static_cast<MemoryFile*>(handle);
    uint64_t base = 0;
    if (whence == SEEK_CUR) base = f->position;
    else if (whence == SEEK_END) base = f->bytes.size();
    else if (whence != SEEK_SET) return static_cast<toff_t>(-1);
    // Offsets are unsigned here; a "negative" one relative to a base wraps below it.
    const uint64_t target = base + offset;
    if (whence != SEEK_SET && static_cast<int64_t>(offset) < 0 && target > base) return static_cast<toff_t>(-1);
    f->position = target;
    return target;
}

int closeNothing(thandle_t) { return 0; }
toff_t memorySize(thandle_t handle) { return static_cast<MemoryFile*>(handle)->bytes.size(); }

// The bytes are there already: libtiff reads strips straight from them instead of copying.
int mapMemory(thandle_t handle, void** base, toff_t* size) {
    auto* f = static_cast<MemoryFile*>(handle);
    *base = const_cast<uint8_t*>(f->bytes.data());
    *size = f->bytes.size();
    return 1;
}
void unmapNothing(thandle_t, void*, toff_t) {}

// --- libtiff's messages ---------------------------------------------------------------------

// The first error and the first warning libtiff reported for the file, for the failure text (a
// directory loop is only a warning to libtiff). The handlers run inside libtiff's C frames: they
// format into fixed storage and never throw.
struct Messages {
    char firstError[320] = {};
    char firstWarning[320] = {};
    uint32_t errors = 0;
    uint32_t warnings = 0;
};

void keepMessage(char (&into)[320], const char* module, const char* fmt, va_list args) {
    char text[256];
    std::vsnprintf(text, sizeof text, fmt, args);
    std::snprintf(into, sizeof into, "%s%s%s", module ? module : "", module && *module ? ": " : "", text);
}

int onError(TIFF*, void* user, const char* module, const char* fmt, va_list args) {
    auto* m = static_cast<Messages*>(user);
    if (m->errors++ == 0) keepMessage(m->firstError, module, fmt, args);
    return 1;  // handled: the process-wide handlers are not called
}

int onWarning(TIFF*, void* user, const char* module, const char* fmt, va_list args) {
    auto* m = static_cast<Messages*>(user);
    if (m->warnings++ == 0) keepMessage(m->firstWarning, module, fmt, args);
    return 1;
}

// The process-wide handlers print (or, on Windows, may show a message box): they are turned off
// once, before the first file is opened.
void silenceProcessHandlers() {
    static const bool silenced = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandlerExt(nullptr);
        TIFFSetWarningHandlerExt(nullptr);
        return true;
    }();
    (void)silenced;
}

struct OptionsDeleter {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};
struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

// One file opened by libtiff over its bytes, with the messages of everything done with it.
struct OpenedTiff {
    MemoryFile file;
    Messages messages;
    std::unique_ptr<TIFF, TiffCloser> tif;

    std::wstring problem(const wchar_t* fallback) const {
        if (messages.errors > 0) return fromUtf8(messages.firstError);
        if (messages.warnings > 0) return fromUtf8(messages.firstWarning);
        return fallback;
    }
};

// No single allocation of libtiff's may pass what the load's budget still has room for.
tmsize_t largestLibraryAllocation() {
    const LoadBudget* budget = LoadBudget::current();
    uint64_t room = budget ? budget->limit() - std::min(budget->committed(), budget->limit()) : memoryBudgetBytes();
    room = std::max<uint64_t>(room, 1);
    return static_cast<tmsize_t>(std::min<uint64_t>(room, uint64_t{1} << 40));
}

bool openTiff(ByteView bytes, OpenedTiff& opened) {
    if (tiffVersion(bytes) == 0) return false;
    silenceProcessHandlers();
    opened.file = MemoryFile{bytes, 0};
    std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
    if (!options) return false;
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), onError, &opened.messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), onWarning, &opened.messages);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), largestLibraryAllocation());
    opened.tif.reset(TIFFClientOpenExt("TIFF", "r", &opened.file, readMemory, writeNothing, seekMemory, closeNothing,
                                       memorySize, mapMemory, unmapNothing, options.get()));
    return opened.tif != nullptr;
}

// --- what one directory holds ---------------------------------------------------------------

enum class Model { Grey, Palette, Rgb, Cmyk, CieLab, IccLab };

struct PageLayout {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t samples = 1;       // per pixel
    uint16_t bits = 1;          // per sample
    uint16_t format = SAMPLEFORMAT_UINT;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t compression = COMPRESSION_NONE;
    bool separate = false;      // one plane per sample
    Model model = Model::Grey;
    bool minIsWhite = false;
    int colours = 1;            // colour samples before the extra ones
    int alpha = -1;             // the sample that is alpha, or -1
    bool alphaAssociated = false;
    bool floating = false;      // grey or RGB floating point: tone mapped
    const uint16_t* map[3] = {};  // palette: red, green and blue, 2^bits entries each
    ByteView icc;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    bool tiled = false;
    uint32_t tileWidth = 0, tileHeight = 0;
    uint32_t rowsPerStrip = 0;
};

bool integerFormat(uint16_t format) {
    return format == SAMPLEFORMAT_UINT || format == SAMPLEFORMAT_INT || format == SAMPLEFORMAT_VOID;
}

// Reads the current directory's layout. False for a page this decoder does not convert (the
// caller may leave the file to another decoder), or one of more than `maxPixels` pixels.
bool readLayout(TIFF* tif, uint64_t maxPixels, PageLayout& p) {
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.height)) return false;
    if (p.width < 1 || p.height < 1 || p.width > INT32_MAX || p.height > INT32_MAX ||
        uint64_t{p.width} * p.height > maxPixels)
        return false;
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &p.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &p.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &p.format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &p.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &p.orientation);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &p.photometric)) return false;
    if (p.orientation < 1 || p.orientation > 8) p.orientation = ORIENTATION_TOPLEFT;
    p.separate = planar == PLANARCONFIG_SEPARATE;
    if (p.samples < 1 || p.samples > 32) return false;
    if (!TIFFIsCODECConfigured(p.compression) || p.compression == COMPRESSION_OJPEG) return false;

    switch (p.photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK:
            p.model = Model::Grey;
            p.minIsWhite = p.photometric == PHOTOMETRIC_MINISWHITE;
            p.colours = 1;
            break;
        case PHOTOMETRIC_RGB:
            p.model = Model::Rgb;
            p.colours = 3;
            break;
        case PHOTOMETRIC_YCBCR:
            // Only as JPEG holds it: libjpeg turns it into RGB.
            if (p.compression != COMPRESSION_JPEG || p.bits != 8 || p.separate) return false;
            if (!TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB)) return false;
            p.model = Model::Rgb;
            p.colours = 3;
            break;
        case PHOTOMETRIC_PALETTE: {
            p.model = Model::Palette;
            p.colours = 1;
            if (p.bits > 16 || !integerFormat(p.format)) return false;
            uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
            if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b) return false;
            p.map[0] = r;
            p.map[1] = g;
            p.map[2] = b;
            break;
        }
        case PHOTOMETRIC_SEPARATED: {
            uint16_t inkSet = INKSET_CMYK, inks = 4;
            TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
            TIFFGetField(tif, TIFFTAG_NUMBEROFINKS, &inks);
            if (inkSet != INKSET_CMYK || inks != 4) return false;
            p.model = Model::Cmyk;
            p.colours = 4;
            break;
        }
        case PHOTOMETRIC_CIELAB:
        case PHOTOMETRIC_ICCLAB:
            p.model = p.photometric == PHOTOMETRIC_CIELAB ? Model::CieLab : Model::IccLab;
            p.colours = p.samples >= 3 ? 3 : 1;  // L* alone is a grey Lab picture
            if (!(p.bits == 8 || p.bits == 16 || (p.bits == 32 && p.format == SAMPLEFORMAT_IEEEFP))) return false;
            break;
        default: return false;  // LogLuv, ITU Lab, colour filter arrays, ...
    }
    if (p.samples < p.colours) return false;

    if (integerFormat(p.format)) {
        if (p.bits < 1 || p.bits > 32) return false;
    } else if (p.format == SAMPLEFORMAT_IEEEFP) {
        if (p.bits != 16 && p.bits != 24 && p.bits != 32 && p.bits != 64) return false;
        if (p.model == Model::Grey || p.model == Model::Rgb) p.floating = true;
        else if (p.model != Model::CieLab && p.model != Model::IccLab) return false;
    } else {
        return false;  // complex samples
    }

    // Alpha: the first extra sample marked as alpha; an unmarked first extra sample of a grey or
    // RGB picture is taken as alpha too (many writers leave it unmarked).
    uint16_t extraCount = 0;
    uint16_t* extraKinds = nullptr;
    TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds);
    const int extras = p.samples - p.colours;
    for (int i = 0; i < std::min<int>(extras, extraKinds ? extraCount : 0); ++i) {
        if (extraKinds[i] == EXTRASAMPLE_ASSOCALPHA || extraKinds[i] == EXTRASAMPLE_UNASSALPHA) {
            p.alpha = p.colours + i;
            p.alphaAssociated = extraKinds[i] == EXTRASAMPLE_ASSOCALPHA;
            break;
        }
    }
    if (p.alpha < 0 && extras > 0 && (p.model == Model::Grey || p.model == Model::Rgb) &&
        (!extraKinds || extraCount == 0 || extraKinds[0] == EXTRASAMPLE_UNSPECIFIED)) {
        p.alpha = p.colours;
    }

    uint32_t profileBytes = 0;
    void* profile = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &profileBytes, &profile) && profile && profileBytes >= 128) {
        p.icc = ByteView(static_cast<const uint8_t*>(profile), profileBytes);
    }

    p.tiled = TIFFIsTiled(tif) != 0;
    if (p.tiled) {
        if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &p.tileWidth) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &p.tileHeight))
            return false;
        if (p.tileWidth < 1 || p.tileHeight < 1) return false;
    } else {
        p.rowsPerStrip = p.height;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &p.rowsPerStrip);
        p.rowsPerStrip = std::clamp<uint32_t>(p.rowsPerStrip, 1, p.height);
    }
    return true;
}

std::wstring pixelFormatText(const PageLayout& p) {
    const wchar_t* model = L"grey";
    switch (p.model) {
        case Model::Grey: model = p.minIsWhite ? L"grey (white is zero)" : L"grey"; break;
        case Model::Palette: model = L"palette"; break;
        case Model::Rgb: model = p.photometric == PHOTOMETRIC_YCBCR ? L"YCbCr" : L"RGB"; break;
        case Model::Cmyk: model = L"CMYK"; break;
        case Model::CieLab: model = L"CIELab"; break;
        case Model::IccLab: model = L"ICC Lab"; break;
    }
    std::wstring text = formatWide(L"%ls, %u-bit%ls", model, unsigned{p.bits},
                                   p.format == SAMPLEFORMAT_IEEEFP ? L" floating point"
                                   : p.format == SAMPLEFORMAT_INT  ? L" signed"
                                                                   : L"");
    if (p.alpha >= 0) text += p.alphaAssociated ? L", premultiplied alpha" : L", alpha";
    const TIFFCodec* codec = TIFFFindCODEC(p.compression);
    if (codec && codec->name && p.compression != COMPRESSION_NONE) text += L", " + fromUtf8(codec->name);
    if (p.tiled) text += formatWide(L", tiles of %u x %u", p.tileWidth, p.tileHeight);
    return text;
}

// --- samples to pixels -------------------------------------------------------------------------

float halfToFloat(uint16_t h) {
    const uint32_t sign = static_cast<uint32_t>(h & 0x8000) << 16;
    const uint32_t exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
    if (exponent == 0) {
        const float v = std::ldexp(static_cast<float>(mantissa), -24);
        return sign ? -v : v;
    }
    if (exponent == 31) return std::bit_cast<float>(sign | 0x7F800000u | (mantissa << 13));
    return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

// Photoshop's 24-bit floating point: a sign, 7 bits of exponent (bias 63), 16 of mantissa.
float float24ToFloat(uint32_t v) {
    const uint32_t sign = (v >> 23) & 1, exponent = (v >> 16) & 0x7F, mantissa = v & 0xFFFF;
    float f;
    if (exponent == 0) f = std::ldexp(static_cast<float>(mantissa), -62 - 16);
    else if (exponent == 0x7F) f = mantissa ? NAN : INFINITY;
    else f = std::ldexp(1.0f + static_cast<float>(mantissa) / 65536.0f, static_cast<int>(exponent) - 63);
    return sign ? -f : f;
}

// `count` samples of `bits` bits from a row (byte-aligned at its start), each as its bit pattern,
// into every `stride`-th element of `out`. 16, 24 and 32-bit samples are in the machine's order
// (libtiff swaps them); other sizes are packed from the high bit down.
void unpackInts(const uint8_t* in, size_t count, int bits, uint32_t* out, size_t stride) {
    switch (bits) {
        case 8:
            for (size_t i = 0; i < count; ++i) out[i * stride] = in[i];
            return;
        case 16:
            for (size_t i = 0; i < count; ++i) {
                uint16_t v;
                std::memcpy(&v, in + i * 2, 2);
                out[i * stride] = v;
            }
            return;
        case 24:
            for (size_t i = 0; i < count; ++i) out[i * stride] = in[i * 3] | (in[i * 3 + 1] << 8) | (uint32_t{in[i * 3 + 2]} << 16);
            return;
        case 32:
            for (size_t i = 0; i < count; ++i) std::memcpy(&out[i * stride], in + i * 4, 4);
            return;
        default: {
            uint64_t bit = 0;
            const uint32_t mask = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
            for (size_t i = 0; i < count; ++i, bit += static_cast<uint64_t>(bits)) {
                // The bytes the sample spans, high bit first, then the sample's bits from them.
                const uint64_t first = bit >> 3;
                const int skip = static_cast<int>(bit & 7);
                const int span = (skip + bits + 7) >> 3;
                uint64_t window = 0;
                for (int k = 0; k < span; ++k) window = (window << 8) | in[first + static_cast<uint64_t>(k)];
                out[i * stride] = static_cast<uint32_t>(window >> (span * 8 - skip - bits)) & mask;
            }
        }
    }
}

void unpackFloats(const uint8_t* in, size_t count, int bits, float* out, size_t stride) {
    for (size_t i = 0; i < count; ++i) {
        float v = 0;
        if (bits == 16) {
            uint16_t h;
            std::memcpy(&h, in + i * 2, 2);
            v = halfToFloat(h);
        } else if (bits == 24) {
            v = float24ToFloat(in[i * 3] | (in[i * 3 + 1] << 8) | (uint32_t{in[i * 3 + 2]} << 16));
        } else if (bits == 32) {
            std::memcpy(&v, in + i * 4, 4);
        } else {
            double d;
            std::memcpy(&d, in + i * 8, 8);
            v = static_cast<float>(d);
        }
        out[i * stride] = v;
    }
}

// Converts runs of decoded samples (a strip's or a tile's row) into output pixels: premultiplied
// BGRA bytes, or for floating-point grey and RGB straight linear RGBA floats.
class RunConverter {
public:
    RunConverter(const PageLayout& p, bool colorManagement, ColourConverter& converter)
        : p_(p), colourManagement_(colorManagement), converter_(converter) {}

    // Working buffers for runs of up to `maxRun` pixels, within the budget.
    void prepare(uint32_t maxRun) {
        const size_t n = static_cast<size_t>(maxRun) * p_.samples;
        if (p_.format == SAMPLEFORMAT_IEEEFP) allocateWorking(floats_, n);
        else allocateWorking(ints_, n);
        if (p_.model == Model::CieLab || p_.model == Model::IccLab) allocateWorking(lab_, static_cast<size_t>(maxRun) * 3);
        if (p_.model == Model::Cmyk) allocateWorking(cmyk_, static_cast<size_t>(maxRun) * 4);
        if (integerFormat(p_.format)) buildTables();
    }

    // planes[s]: sample s's row when the samples lie in planes of their own, else planes[0] holds
    // them interleaved.
    void convert(const uint8_t* const* planes, uint32_t count, void* out) {
        const size_t spp = p_.samples;
        for (size_t s = 0; s < (p_.separate ? spp : 1); ++s) {
            const size_t n = p_.separate ? count : count * spp;
            const size_t stride = p_.separate ? spp : 1;
            if (p_.format == SAMPLEFORMAT_IEEEFP) unpackFloats(planes[s], n, p_.bits, floats_.data() + s, stride);
            else unpackInts(planes[s], n, p_.bits, ints_.data() + s, stride);
        }
        if (p_.floating) toFloatPixels(count, static_cast<float*>(out));
        else toBgra(count, static_cast<uint8_t*>(out));
    }

private:
    // Integer samples to 8 bits: a table for up to 16 bits, arithmetic above.
    void buildTables() {
        if (p_.bits <= 16) {
            const uint32_t entries = 1u << p_.bits;
            allocateWorking(to8_, entries);
            for (uint32_t v = 0; v < entries; ++v) to8_[v] = scale(v);
        }
        if (p_.model == Model::Palette) {
            // A colour map of 16-bit entries; one whose entries all lie below 256 was written
            // with 8-bit values (as libtiff's own RGBA reader assumes too).
            const uint32_t entries = 1u << p_.bits;
            bool eightBit = true;
            for (int c = 0; c < 3; ++c)
                for (uint32_t i = 0; i < entries && eightBit; ++i) eightBit = p_.map[c][i] < 256;
            allocateWorking(palette_, static_cast<size_t>(entries) * 3);
            for (uint32_t i = 0; i < entries; ++i)
                for (int c = 0; c < 3; ++c) {
                    const uint32_t v = p_.map[c][i];
                    palette_[i * 3 + c] = static_cast<uint8_t>(eightBit ? v : (v * 255 + 32767) / 65535);
                }
        }
    }

    uint8_t scale(uint32_t v) const {
        uint64_t max = (uint64_t{1} << p_.bits) - 1;
        uint64_t value = v;
        if (p_.format == SAMPLEFORMAT_INT) {
            // Signed: negative values are black, the positive range spans the output.
            const uint64_t signBit = uint64_t{1} << (p_.bits - 1);
            if (value & signBit) return 0;
            max = signBit - 1;
            if (max == 0) return 0;
        }
        return static_cast<uint8_t>((value * 255 + max / 2) / max);
    }

    uint8_t to8(uint32_t v) const { return p_.bits <= 16 ? to8_[v] : scale(v); }

    void toBgra(uint32_t count, uint8_t* out) {
        const size_t spp = p_.samples;
        const uint32_t* in = ints_.data();
        switch (p_.model) {
            case Model::Grey:
                for (uint32_t i = 0; i < count; ++i) {
                    const uint8_t g = to8(in[i * spp]);
                    out[i * 4] = out[i * 4 + 1] = out[i * 4 + 2] = p_.minIsWhite ? static_cast<uint8_t>(255 - g) : g;
                }
                break;
            case Model::Palette:
                for (uint32_t i = 0; i < count; ++i) {
                    const uint8_t* c = &palette_[static_cast<size_t>(in[i * spp]) * 3];
                    out[i * 4] = c[2];
                    out[i * 4 + 1] = c[1];
                    out[i * 4 + 2] = c[0];
                }
                break;
            case Model::Rgb:
                for (uint32_t i = 0; i < count; ++i) {
                    out[i * 4] = to8(in[i * spp + 2]);
                    out[i * 4 + 1] = to8(in[i * spp + 1]);
                    out[i * 4 + 2] = to8(in[i * spp]);
                }
                break;
            case Model::Cmyk: {
                for (uint32_t i = 0; i < count; ++i)
                    for (int c = 0; c < 4; ++c) cmyk_[i * 4 + c] = to8(in[i * spp + c]);
                if (!(colourManagement_ && !p_.icc.empty() &&
                      converter_.convertCmyk(p_.icc, cmyk_.data(), count, false, out))) {
                    // Without a profile: the inks taken away from white.
                    for (uint32_t i = 0; i < count; ++i) {
                        const uint32_t k = 255u - cmyk_[i * 4 + 3];
                        for (int c = 0; c < 3; ++c) out[i * 4 + 2 - c] = static_cast<uint8_t>(((255u - cmyk_[i * 4 + c]) * k + 127) / 255);
                    }
                }
                break;
            }
            case Model::CieLab:
            case Model::IccLab:
                labToBgra(count, out);
                break;
        }
        finishAlpha(count, out);
    }

    void labToBgra(uint32_t count, uint8_t* out) {
        const size_t spp = p_.samples;
        const bool cie = p_.model == Model::CieLab;
        for (uint32_t i = 0; i < count; ++i) {
            float lab[3] = {0, 0, 0};
            for (int c = 0; c < p_.colours; ++c) {
                const size_t at = i * spp + static_cast<size_t>(c);
                if (p_.format == SAMPLEFORMAT_IEEEFP) {
                    lab[c] = floats_[at];
                    continue;
                }
                const uint32_t v = ints_[at];
                if (c == 0) {
                    lab[0] = static_cast<float>(v) * 100.0f / (p_.bits == 8 ? 255.0f : 65535.0f);
                } else if (cie) {
                    // CIELab: a* and b* as signed integers.
                    lab[c] = p_.bits == 8 ? static_cast<float>(static_cast<int8_t>(v))
                                          : static_cast<float>(static_cast<int16_t>(v)) / 256.0f;
                } else {
                    // ICC Lab: offset by 128 (by 32768 at 16 bits).
                    lab[c] = p_.bits == 8 ? static_cast<float>(v) - 128.0f : static_cast<float>(v) / 256.0f - 128.0f;
                }
            }
            std::memcpy(&lab_[i * 3], lab, sizeof lab);
        }
        if (!converter_.convertLab(lab_.data(), count, out)) {
            for (uint32_t i = 0; i < count; ++i) {
                const uint8_t l = static_cast<uint8_t>(std::clamp(lab_[i * 3] * 2.55f + 0.5f, 0.0f, 255.0f));
                out[i * 4] = out[i * 4 + 1] = out[i * 4 + 2] = l;
            }
        }
    }

    void finishAlpha(uint32_t count, uint8_t* out) const {
        if (p_.alpha < 0) {
            for (uint32_t i = 0; i < count; ++i) out[i * 4 + 3] = 255;
            return;
        }
        const size_t spp = p_.samples;
        const bool premultiplied = p_.alphaAssociated && (p_.model == Model::Grey || p_.model == Model::Rgb);
        for (uint32_t i = 0; i < count; ++i) {
            const size_t at = i * spp + static_cast<size_t>(p_.alpha);
            const uint8_t a = p_.format == SAMPLEFORMAT_IEEEFP
                                  ? static_cast<uint8_t>(std::clamp(floats_[at], 0.0f, 1.0f) * 255.0f + 0.5f)
                                  : to8(ints_[at]);
            uint8_t* px = out + i * 4;
            px[3] = a;
            if (a == 255) continue;
            for (int c = 0; c < 3; ++c) {
                // Stored premultiplied: a colour above its alpha is clamped to it.
                px[c] = premultiplied ? std::min(px[c], a) : static_cast<uint8_t>((px[c] * a + 127) / 255);
            }
        }
    }

    void toFloatPixels(uint32_t count, float* out) const {
        const size_t spp = p_.samples;
        const float* in = floats_.data();
        for (uint32_t i = 0; i < count; ++i) {
            const float* s = in + i * spp;
            float rgb[3];
            if (p_.model == Model::Grey) rgb[0] = rgb[1] = rgb[2] = p_.minIsWhite ? 1.0f - s[0] : s[0];
            else std::memcpy(rgb, s, sizeof rgb);
            float a = p_.alpha >= 0 ? std::clamp(s[p_.alpha], 0.0f, 1.0f) : 1.0f;
            if (!(a >= 0.0f)) a = 0.0f;  // NaN
            if (p_.alpha >= 0 && p_.alphaAssociated && a > 0.0f) {
                for (float& v : rgb) v /= a;
            }
            out[i * 4] = rgb[0];
            out[i * 4 + 1] = rgb[1];
            out[i * 4 + 2] = rgb[2];
            out[i * 4 + 3] = a;
        }
    }

    const PageLayout& p_;
    bool colourManagement_;
    ColourConverter& converter_;
    std::vector<uint32_t> ints_;
    std::vector<float> floats_;
    std::vector<float> lab_;
    std::vector<uint8_t> cmyk_;
    std::vector<uint8_t> to8_;
    std::vector<uint8_t> palette_;
};

// --- strips and tiles to rows ------------------------------------------------------------------

// Where decoded rows go, a band at a time (a strip, or a row of tiles): the place of each row's
// pixels (bytes per pixel as the page needs: 4 bytes, or 4 floats for floating point), then the
// band's end. The whole frame is one such sink; a sink that reduces the picture as the rows
// arrive needs to hold only a band.
class RowSink {
public:
    virtual ~RowSink() = default;
    virtual void* row(uint32_t y) = 0;
    virtual void bandDone(uint32_t firstRow, uint32_t rows) { (void)firstRow, (void)rows; }
};

class BufferSink : public RowSink {
public:
    BufferSink(uint8_t* data, size_t rowBytes) : data_(data), rowBytes_(rowBytes) {}
    void* row(uint32_t y) override { return data_ + static_cast<size_t>(y) * rowBytes_; }

private:
    uint8_t* data_;
    size_t rowBytes_;
};

// Keeps one band of rows (a strip, or a row of tiles) and hands each row to an area reduction
// once the band is done: a page reduced this way never has more than a band in memory.
class ReducingSink : public RowSink {
public:
    ReducingSink(uint32_t width, uint32_t bandRows, StreamingAreaReducer& reducer)
        : rowBytes_(static_cast<size_t>(width) * 4), bandRows_(std::max<uint32_t>(bandRows, 1)), reducer_(reducer) {
        allocateWorking(band_, rowBytes_ * bandRows_);
    }
    static uint64_t bytesFor(uint32_t width, uint32_t bandRows) { return uint64_t{width} * 4 * std::max<uint32_t>(bandRows, 1); }
    void* row(uint32_t y) override {
        const uint32_t at = y >= top_ ? std::min(y - top_, bandRows_ - 1) : 0;
        return band_.data() + static_cast<size_t>(at) * rowBytes_;
    }
    void bandDone(uint32_t firstRow, uint32_t rows) override {
        rows = std::min(rows, bandRows_);
        for (uint32_t r = 0; r < rows; ++r) reducer_.addRow(band_.data() + static_cast<size_t>(r) * rowBytes_);
        top_ = firstRow + rows;
    }

private:
    size_t rowBytes_;
    uint32_t bandRows_;
    StreamingAreaReducer& reducer_;
    std::vector<uint8_t> band_;
    uint32_t top_ = 0;
};

enum class PageResult { Decoded, Unsupported, Damaged };

// libtiff's own buffer for a strip or tile: at most its stored size (libtiff reads no more of
// the file than there is); checked beside the caller's buffers.
uint64_t storedSize(TIFF* tif, uint32_t strile, uint64_t fileSize) {
    return std::min<uint64_t>(TIFFGetStrileByteCount(tif, strile), fileSize);
}

PageResult decodeStrips(TIFF* tif, const PageLayout& p, uint64_t fileSize, RunConverter& run, RowSink& sink) {
    const int planes = p.separate ? p.samples : 1;
    const uint64_t rowBytes = TIFFScanlineSize64(tif);
    if (rowBytes == 0) return PageResult::Damaged;
    const uint64_t bandBytes = rowBytes * p.rowsPerStrip;
    const uint32_t stripsPerPlane = (p.height + p.rowsPerStrip - 1) / p.rowsPerStrip;
    if (TIFFNumberOfStrips(tif) < static_cast<uint64_t>(stripsPerPlane) * planes) return PageResult::Damaged;
    checkAllocation(AllocationSite::WorkingBuffer, bandBytes * static_cast<uint64_t>(planes));
    std::vector<std::vector<uint8_t>> buffers(static_cast<size_t>(planes));
    for (auto& b : buffers) allocateWorking(b, static_cast<size_t>(bandBytes));
    const uint8_t* rows[32] = {};
    for (uint32_t strip = 0; strip < stripsPerPlane; ++strip) {
        throwIfLoadCancelled();
        const uint32_t y0 = strip * p.rowsPerStrip;
        const uint32_t count = std::min(p.rowsPerStrip, p.height - y0);
        const tmsize_t wanted = static_cast<tmsize_t>(rowBytes * count);
        for (int plane = 0; plane < planes; ++plane) {
            const uint32_t index = strip + static_cast<uint32_t>(plane) * stripsPerPlane;
            checkAllocation(AllocationSite::WorkingBuffer, bandBytes * static_cast<uint64_t>(planes) + storedSize(tif, index, fileSize));
            if (TIFFReadEncodedStrip(tif, index, buffers[static_cast<size_t>(plane)].data(), wanted) != wanted)
                return PageResult::Damaged;
        }
        for (uint32_t r = 0; r < count; ++r) {
            for (int plane = 0; plane < planes; ++plane) rows[plane] = buffers[static_cast<size_t>(plane)].data() + r * rowBytes;
            run.convert(rows, p.width, sink.row(y0 + r));
        }
        sink.bandDone(y0, count);
    }
    return PageResult::Decoded;
}

PageResult decodeTiles(TIFF* tif, const PageLayout& p, uint64_t fileSize, size_t pixelBytes, RunConverter& run,
                       RowSink& sink) {
    const int planes = p.separate ? p.samples : 1;
    const uint64_t tileRowBytes = TIFFTileRowSize64(tif);
    const uint64_t tileBytes = TIFFTileSize64(tif);
    if (tileRowBytes == 0 || tileBytes < tileRowBytes * p.tileHeight) return PageResult::Damaged;
    checkAllocation(AllocationSite::WorkingBuffer, tileBytes * static_cast<uint64_t>(planes));
    std::vector<std::vector<uint8_t>> buffers(static_cast<size_t>(planes));
    for (auto& b : buffers) allocateWorking(b, static_cast<size_t>(tileBytes));
    const uint8_t* rows[32] = {};
    for (uint64_t top = 0; top < p.height; top += p.tileHeight) {
        const uint32_t y0 = static_cast<uint32_t>(top);
        const uint32_t count = std::min(p.tileHeight, p.height - y0);
        for (uint64_t left = 0; left < p.width; left += p.tileWidth) {
            throwIfLoadCancelled();
            const uint32_t x0 = static_cast<uint32_t>(left);
            const uint32_t columns = std::min(p.tileWidth, p.width - x0);
            for (int plane = 0; plane < planes; ++plane) {
                const uint32_t tile = TIFFComputeTile(tif, x0, y0, 0, static_cast<uint16_t>(plane));
                if (tile >= TIFFNumberOfTiles(tif)) return PageResult::Damaged;
                checkAllocation(AllocationSite::WorkingBuffer, tileBytes * static_cast<uint64_t>(planes) + storedSize(tif, tile, fileSize));
                if (TIFFReadEncodedTile(tif, tile, buffers[static_cast<size_t>(plane)].data(), static_cast<tmsize_t>(tileBytes)) !=
                    static_cast<tmsize_t>(tileBytes))
                    return PageResult::Damaged;
            }
            for (uint32_t r = 0; r < count; ++r) {
                for (int plane = 0; plane < planes; ++plane) rows[plane] = buffers[static_cast<size_t>(plane)].data() + r * tileRowBytes;
                run.convert(rows, columns, static_cast<uint8_t*>(sink.row(y0 + r)) + static_cast<size_t>(x0) * pixelBytes);
            }
        }
        sink.bandDone(y0, count);
    }
    return PageResult::Decoded;
}

// Decodes the current directory into a frame.
PageResult decodePage(TIFF* tif, const PageLayout& p, uint64_t fileSize, bool colorManagement, ColourConverter& converter,
                      Frame& frame) {
    RunConverter run(p, colorManagement, converter);
    run.prepare(p.width);  // a tile's runs stop at the picture's right edge
    const int32_t w = static_cast<int32_t>(p.width), h = static_cast<int32_t>(p.height);
    if (!p.floating) {
        if (!allocateFrame(frame, w, h)) return PageResult::Unsupported;
        BufferSink sink(frame.pixels.data(), static_cast<size_t>(p.width) * 4);
        return p.tiled ? decodeTiles(tif, p, fileSize, 4, run, sink) : decodeStrips(tif, p, fileSize, run, sink);
    }
    // Floating point: the whole picture in linear floats, then one exposure for all of it.
    std::vector<float> linear;
    // The floats and the frame made from them are held together.
    checkAllocation(AllocationSite::WorkingBuffer, uint64_t{p.width} * p.height * (4 * sizeof(float) + 4));
    allocateWorking(linear, static_cast<size_t>(p.width) * p.height * 4);
    BufferSink sink(reinterpret_cast<uint8_t*>(linear.data()), static_cast<size_t>(p.width) * 4 * sizeof(float));
    const PageResult result =
        p.tiled ? decodeTiles(tif, p, fileSize, 4 * sizeof(float), run, sink) : decodeStrips(tif, p, fileSize, run, sink);
    if (result != PageResult::Decoded) return result;
    return toneMapToFrame(linear.data(), w, h, frame) ? PageResult::Decoded : PageResult::Unsupported;
}

// What decoding the page holds beside its frame: libtiff's strip or tile buffers of every plane
// (with the stored data of one), and a reduction's band of converted rows.
uint64_t pageWorkingBytes(TIFF* tif, const PageLayout& p) {
    const uint64_t planes = p.separate ? p.samples : 1;
    const uint64_t buffers = p.tiled ? TIFFTileSize64(tif) * planes * 2 : TIFFScanlineSize64(tif) * p.rowsPerStrip * planes * 2;
    return buffers + ReducingSink::bytesFor(p.width, p.tiled ? p.tileHeight : p.rowsPerStrip);
}

// Decodes the current (integer) directory reduced to targetWidth x targetHeight, a band at a time.
PageResult decodePageReduced(TIFF* tif, const PageLayout& p, uint64_t fileSize, bool colorManagement,
                             ColourConverter& converter, int32_t targetWidth, int32_t targetHeight, Frame& frame) {
    RunConverter run(p, colorManagement, converter);
    run.prepare(p.width);
    Frame reduced;
    if (!allocateFrame(reduced, targetWidth, targetHeight)) return PageResult::Unsupported;
    const BudgetReservation frameHold(reduced.pixels.size());
    StreamingAreaReducer reducer;
    const PixelsOut target{reduced.pixels.data(), reduced.width, reduced.height, static_cast<size_t>(reduced.width) * 4};
    if (!reducer.start(static_cast<int32_t>(p.width), static_cast<int32_t>(p.height), target)) return PageResult::Unsupported;
    const BudgetReservation reducerHold(StreamingAreaReducer::workingBytes(static_cast<int32_t>(p.width), targetWidth, targetHeight));
    const uint32_t bandRows = p.tiled ? p.tileHeight : p.rowsPerStrip;
    ReducingSink sink(p.width, bandRows, reducer);
    const BudgetReservation bandHold(ReducingSink::bytesFor(p.width, bandRows));
    const PageResult result = p.tiled ? decodeTiles(tif, p, fileSize, 4, run, sink) : decodeStrips(tif, p, fileSize, run, sink);
    if (result != PageResult::Decoded) return result;
    reducer.finish();
    frame = std::move(reduced);
    return PageResult::Decoded;
}

// --- the file's directories ------------------------------------------------------------------

struct Directory {
    tdir_t index = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t subfileType = 0;
    bool reduced() const { return (subfileType & (FILETYPE_REDUCEDIMAGE | FILETYPE_MASK)) != 0; }
};

// Half of a side, rounded either way.
bool halfOf(uint32_t side, uint32_t full) { return full >= 2 && (side == full / 2 || side == (full + 1) / 2); }

// A directory that is a reduced version of the picture before it in the chain: marked so, or
// (as ImageMagick's pyramids mark every level a page) half its size each way.
bool reducedVersion(const Directory& d, const Directory& previous) {
    if (d.subfileType & FILETYPE_MASK) return false;
    return (d.subfileType & FILETYPE_REDUCEDIMAGE) || (halfOf(d.width, previous.width) && halfOf(d.height, previous.height));
}

Directory describeCurrent(TIFF* tif) {
    Directory d;
    d.index = TIFFCurrentDirectory(tif);
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &d.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &d.height);
    TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &d.subfileType);
    return d;
}

// Every directory of the chain from the first; false when the chain is broken (a loop, an
// offset outside the file, a directory that cannot be read), with libtiff's message recorded.
// The chain ends where the last directory links to nothing.
bool listDirectories(OpenedTiff& opened, std::vector<Directory>& list) {
    TIFF* tif = opened.tif.get();
    list.push_back(describeCurrent(tif));
    while (list.size() < kMaxDirectories) {
        const bool last = TIFFLastDirectory(tif) != 0;
        if (!TIFFReadDirectory(tif)) return last;
        list.push_back(describeCurrent(tif));
    }
    return true;
}

std::wstring textOf(const char* s) {
    std::string value(s, strnlen(s, kMaxTextBytes));
    while (!value.empty() && (value.back() == ' ' || value.back() == '\n' || value.back() == '\r')) value.pop_back();
    return fromUtf8(value);
}

// libtiff hands rationals over as floating point: the fraction of the smallest denominator
// (up to 100000) that gives the value back to float precision, packed numerator low.
bool packRational(double v, bool isSigned, uint64_t& packed) {
    if (!std::isfinite(v) || (!isSigned && v < 0) || std::fabs(v) > 2147483647.0) return false;
    const double target = std::fabs(v);
    // Continued fraction convergents h/k.
    double x = target;
    uint64_t h0 = 1, h1 = 0, k0 = 0, k1 = 1;
    for (int i = 0; i < 32; ++i) {
        const double a = std::floor(x);
        const uint64_t h = static_cast<uint64_t>(a) * h0 + h1, k = static_cast<uint64_t>(a) * k0 + k1;
        if (k > 100000 || h > 0x7FFFFFFF) break;
        h1 = h0, h0 = h, k1 = k0, k0 = k;
        if (std::fabs(static_cast<double>(h) / static_cast<double>(k) - target) <= target * 1e-6 + 1e-9 || x == a) break;
        x = 1.0 / (x - a);
    }
    if (k0 == 0) return false;
    const int64_t numerator = v < 0 ? -static_cast<int64_t>(h0) : static_cast<int64_t>(h0);
    packed = (static_cast<uint64_t>(k0) << 32) | static_cast<uint32_t>(numerator);
    return true;
}

std::wstring numberText(double v) {
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) return formatWide(L"%.0f", v);
    return formatWide(L"%g", v);
}

// A tag of the current (custom) directory as text; empty when its form is not a single value.
std::wstring customFieldText(TIFF* tif, uint32_t tag) {
    const TIFFField* field = TIFFFieldWithTag(tif, tag);
    if (!field || TIFFFieldPassCount(field)) return {};
    const int size = TIFFFieldSetGetSize(field);
    switch (TIFFFieldDataType(field)) {
        case TIFF_ASCII: {
            const char* s = nullptr;
            return TIFFGetField(tif, tag, &s) && s ? textOf(s) : std::wstring();
        }
        case TIFF_SHORT: {
            uint16_t v = 0;
            return size == 2 && TIFFGetField(tif, tag, &v) ? numberText(v) : std::wstring();
        }
        case TIFF_LONG: {
            uint32_t v = 0;
            return size == 4 && TIFFGetField(tif, tag, &v) ? numberText(v) : std::wstring();
        }
        case TIFF_RATIONAL:
        case TIFF_SRATIONAL: return {};  // rationalField
        default: return {};
    }
}

// A rational tag of the current directory as its fraction.
bool rationalField(TIFF* tif, uint32_t tag, TiffField& out) {
    const TIFFField* field = TIFFFieldWithTag(tif, tag);
    if (!field || TIFFFieldPassCount(field)) return false;
    const TIFFDataType type = TIFFFieldDataType(field);
    if (type != TIFF_RATIONAL && type != TIFF_SRATIONAL) return false;
    double v = 0;
    if (TIFFFieldSetGetSize(field) == 4) {
        float f = 0;
        if (!TIFFGetField(tif, tag, &f)) return false;
        v = f;
    } else if (TIFFFieldSetGetSize(field) != 8 || !TIFFGetField(tif, tag, &v)) {
        return false;
    }
    const bool isSigned = type == TIFF_SRATIONAL;
    out.kind = isSigned ? TiffField::Kind::SignedRational : TiffField::Kind::Rational;
    return packRational(v, isSigned, out.packed);
}

// The first page's descriptive tags, then its Exif directory's (which leaves libtiff there).
void collectFields(TIFF* tif, std::vector<TiffField>& fields) {
    static constexpr uint32_t kTextTags[] = {TIFFTAG_DOCUMENTNAME, TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_MAKE,
                                             TIFFTAG_MODEL, TIFFTAG_PAGENAME, TIFFTAG_SOFTWARE, TIFFTAG_DATETIME,
                                             TIFFTAG_ARTIST, TIFFTAG_HOSTCOMPUTER, TIFFTAG_COPYRIGHT};
    const auto add = [&fields](const std::wstring& path, std::wstring text) {
        if (!text.empty()) fields.push_back(TiffField{path, TiffField::Kind::Text, std::move(text), 0});
    };
    const auto addRational = [&fields](const std::wstring& path, double v) {
        TiffField f{path, TiffField::Kind::Rational, {}, 0};
        if (packRational(v, false, f.packed)) fields.push_back(std::move(f));
    };
    for (uint32_t tag : kTextTags) {
        const char* s = nullptr;
        if (TIFFGetField(tif, tag, &s) && s) add(formatWide(L"/ifd/{ushort=%u}", tag), textOf(s));
    }
    float resolution = 0;
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &resolution)) addRational(L"/ifd/{ushort=282}", resolution);
    if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &resolution)) addRational(L"/ifd/{ushort=283}", resolution);
    uint16_t number = 0;
    if (TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &number)) add(L"/ifd/{ushort=296}", numberText(number));
    if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &number)) add(L"/ifd/{ushort=274}", numberText(number));
    uint64_t exif = 0;
    if (TIFFGetField(tif, TIFFTAG_EXIFIFD, &exif) && exif != 0 && TIFFReadEXIFDirectory(tif, exif)) {
        const int count = std::min(TIFFGetTagListCount(tif), 400);
        for (int i = 0; i < count; ++i) {
            const uint32_t tag = TIFFGetTagListEntry(tif, i);
            const std::wstring path = formatWide(L"/ifd/exif/{ushort=%u}", tag);
            TiffField rational{path, TiffField::Kind::Text, {}, 0};
            if (rationalField(tif, tag, rational)) fields.push_back(std::move(rational));
            else add(path, customFieldText(tif, tag));
        }
    }
}

}  // namespace

TiffOutcome decodeTiff(ByteView bytes, const TiffDecodeOptions& options, LoadedImage& image, std::wstring& problem) {
    OpenedTiff opened;
    if (!openTiff(bytes, opened)) return TiffOutcome::Unsupported;
    TIFF* tif = opened.tif.get();
    std::vector<Directory> directories;
    if (!listDirectories(opened, directories)) {
        problem = opened.problem(L"the chain of directories is broken");
        return TiffOutcome::Damaged;
    }
    // The pages: every directory that is not a reduced version or a mask of another (a
    // pyramid's levels follow their page); all of them when none is a full page.
    std::vector<Directory> pages;
    const Directory* previous = nullptr;  // the last page, or the last of its reduced versions
    for (const Directory& d : directories) {
        if (d.subfileType & FILETYPE_MASK) continue;
        if (previous && reducedVersion(d, *previous)) {
            previous = &d;
        } else if (!d.reduced()) {
            pages.push_back(d);
            previous = &d;
        }
    }
    if (pages.empty()) pages = directories;
    const uint32_t pagesToLoad = static_cast<uint32_t>(std::min<size_t>(pages.size(), kMaxAnimationFrames));

    ColourConverter converter;
    for (uint32_t i = 0; i < pagesToLoad; ++i) {
        throwIfLoadCancelled();
        const Directory& d = pages[i];
        if (i > 0 && !roomForFrame(image, uint64_t{d.width} * d.height * 4, pagesToLoad)) break;
        if (!TIFFSetDirectory(tif, d.index)) {
            if (i == 0) {
                problem = opened.problem(L"a directory cannot be read");
                return TiffOutcome::Damaged;
            }
            image.incomplete = true;
            break;
        }
        PageLayout layout;
        const bool mayReduce = i == 0 && options.reduceFirstPage;
        if (!readLayout(tif, mayReduce ? options.maxReducedSourcePixels : std::min(options.maxPixels, kMaxFramePixels), layout)) {
            if (i == 0) return TiffOutcome::Unsupported;
            continue;  // a page of a kind not converted here; the others are shown
        }
        int32_t reducedWidth = 0, reducedHeight = 0;
        const bool reduce = mayReduce && !layout.floating &&
                            options.reduceFirstPage(layout.width, layout.height, pageWorkingBytes(tif, layout),
                                                    reducedWidth, reducedHeight);
        if (mayReduce && !reduce && uint64_t{layout.width} * layout.height > std::min(options.maxPixels, kMaxFramePixels))
            return TiffOutcome::Unsupported;  // beyond the frame limit at its own size
        Frame frame;
        const PageResult result =
            reduce ? decodePageReduced(tif, layout, bytes.size(), options.colorManagement, converter, reducedWidth,
                                       reducedHeight, frame)
                   : decodePage(tif, layout, bytes.size(), options.colorManagement, converter, frame);
        if (result != PageResult::Decoded) {
            if (i == 0) {
                if (result == PageResult::Unsupported) return TiffOutcome::Unsupported;
                problem = opened.problem(L"the picture data is damaged");
                return TiffOutcome::Damaged;
            }
            // A later page cut short or damaged: the pages before it are shown.
            image.incomplete = true;
            break;
        }
        if (image.frames.empty()) {
            if (reduce) {
                image.reducedToFit = true;
                image.fullWidth = static_cast<int32_t>(layout.width);
                image.fullHeight = static_cast<int32_t>(layout.height);
            }
            image.formatName = TIFFIsBigTIFF(tif) ? kBigTiffFormatName : kTiffFormatName;
            image.pixelFormatText = pixelFormatText(layout);
            image.orientation = layout.orientation;
            if (!layout.icc.empty()) {
                image.colorProfileText = colorProfileText(layout.icc);
                // Grey and RGB pictures are converted by the load's colour step; CMYK was
                // converted here, and Lab needs no profile.
                if (layout.model == Model::Grey || layout.model == Model::Rgb || layout.model == Model::Palette)
                    image.iccProfile.assign(layout.icc.begin(), layout.icc.end());
            }
        }
        keepFrame(image, std::move(frame));
        if (image.frames.size() == 1 && options.firstPageDone) options.firstPageDone(image, pagesToLoad);
    }
    if (image.frames.empty()) return TiffOutcome::Unsupported;
    image.isAnimation = false;
    if (options.fields && TIFFSetDirectory(tif, pages.front().index)) collectFields(tif, *options.fields);
    return TiffOutcome::Decoded;
}

bool readTiffHeader(ByteView head, TiffHeader& header) {
    header = TiffHeader();
    const uint16_t version = tiffVersion(head);
    if (version == 0) return false;
    header.bigTiff = version == TiffStart::kBig;
    // The first directory, when the bytes hold it; a header alone still names a TIFF.
    OpenedTiff opened;
    if (openTiff(head, opened)) {
        uint32_t w = 0, h = 0;
        if (TIFFGetField(opened.tif.get(), TIFFTAG_IMAGEWIDTH, &w) && TIFFGetField(opened.tif.get(), TIFFTAG_IMAGELENGTH, &h) &&
            w > 0 && h > 0) {
            header.width = w;
            header.height = h;
            uint16_t orientation = ORIENTATION_TOPLEFT;
            TIFFGetFieldDefaulted(opened.tif.get(), TIFFTAG_ORIENTATION, &orientation);
            if (orientation >= 1 && orientation <= 8) header.orientation = orientation;
        }
    }
    return true;
}

bool decodeTiffReducedPage(ByteView bytes, int32_t coverWidth, int32_t coverHeight, const TiffDecodeOptions& options,
                           LoadedImage& image, uint32_t& fullWidth, uint32_t& fullHeight) {
    OpenedTiff opened;
    if (!openTiff(bytes, opened)) return false;
    TIFF* tif = opened.tif.get();
    const Directory full = describeCurrent(tif);
    if (full.reduced() || full.width < 1 || full.height < 1) return false;
    fullWidth = full.width;
    fullHeight = full.height;
    PageLayout fullLayout;
    if (!readLayout(tif, kMaxFramePixels, fullLayout)) return false;

    // The candidates: SubIFDs of the first page, then the reduced pages that follow it.
    struct Candidate {
        bool sub = false;
        uint64_t offset = 0;  // of a SubIFD
        tdir_t index = 0;     // of a page
        uint32_t width = 0, height = 0;
    };
    std::vector<Candidate> candidates;
    uint16_t subCount = 0;
    uint64_t* subOffsets = nullptr;
    if (TIFFGetField(tif, TIFFTAG_SUBIFD, &subCount, &subOffsets) && subOffsets) {
        const std::vector<uint64_t> offsets(subOffsets, subOffsets + std::min<uint16_t>(subCount, 64));
        for (uint64_t offset : offsets) {
            if (!TIFFSetSubDirectory(tif, offset)) break;
            const Directory d = describeCurrent(tif);
            candidates.push_back(Candidate{true, offset, 0, d.width, d.height});
        }
        if (!TIFFSetDirectory(tif, 0)) return false;
    }
    Directory previous = full;
    for (uint32_t n = 0; n < kMaxDirectories && TIFFReadDirectory(tif); ++n) {
        const Directory d = describeCurrent(tif);
        if (d.subfileType & FILETYPE_MASK) continue;
        if (!reducedVersion(d, previous)) break;  // the next page is another picture
        candidates.push_back(Candidate{false, 0, d.index, d.width, d.height});
        previous = d;
    }
    const double shape = static_cast<double>(full.width) / full.height;
    const Candidate* best = nullptr;
    for (const Candidate& c : candidates) {
        if (c.width < 1 || c.height < 1 || c.width >= full.width || c.height >= full.height) continue;
        if (static_cast<int64_t>(c.width) < coverWidth || static_cast<int64_t>(c.height) < coverHeight) continue;
        if (std::fabs(static_cast<double>(c.width) / c.height / shape - 1.0) > 0.02) continue;
        if (!best || uint64_t{c.width} * c.height < uint64_t{best->width} * best->height) best = &c;
    }
    if (!best) return false;
    if (best->sub ? !TIFFSetSubDirectory(tif, best->offset) : !TIFFSetDirectory(tif, best->index)) return false;
    PageLayout layout;
    if (!readLayout(tif, std::min(options.maxPixels, kMaxFramePixels), layout)) return false;
    ColourConverter converter;
    Frame frame;
    if (decodePage(tif, layout, bytes.size(), options.colorManagement, converter, frame) != PageResult::Decoded) return false;
    image.formatName = TIFFIsBigTIFF(tif) ? kBigTiffFormatName : kTiffFormatName;
    image.pixelFormatText = pixelFormatText(fullLayout);
    image.orientation = fullLayout.orientation;
    // The reduced page's own profile, else the first page's.
    const ByteView profile = !layout.icc.empty() ? layout.icc : fullLayout.icc;
    if (!profile.empty()) {
        image.colorProfileText = colorProfileText(profile);
        if (layout.model == Model::Grey || layout.model == Model::Rgb || layout.model == Model::Palette)
            image.iccProfile.assign(profile.begin(), profile.end());
    }
    image.frames.push_back(std::move(frame));
    return true;
}

#else

// Built without libtiff: every TIFF goes to the platform decoder.
TiffOutcome decodeTiff(ByteView, const TiffDecodeOptions&, LoadedImage&, std::wstring&) { return TiffOutcome::Unsupported; }
bool readTiffHeader(ByteView head, TiffHeader& header) {
    header = TiffHeader();
    header.bigTiff = tiffVersion(head) == 43;
    return tiffVersion(head) != 0;
}
bool decodeTiffReducedPage(ByteView, int32_t, int32_t, const TiffDecodeOptions&, LoadedImage&, uint32_t&, uint32_t&) {
    return false;
}

#endif

}  // namespace lumora
