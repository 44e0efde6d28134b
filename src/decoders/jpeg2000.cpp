#include "decoders/jpeg2000.h"

#if LUMORA_HAVE_JPEG2000
#include <openjpeg.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "colour/colour_engine.h"
#include "colour/icc_profile.h"
#include "core/byte_reader.h"
#include "core/decode_threads.h"
#include "core/load_cancel.h"
#include "core/memory_budget.h"

namespace lumora {

#if LUMORA_HAVE_JPEG2000
namespace {

struct CodecDeleter {
    void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamDeleter {
    void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageDeleter {
    void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

// The file's bytes as an openjpeg input stream.
struct MemoryInput {
    ByteView bytes;
    size_t position = 0;
};

// A cancelled load reads as the end of the data: the library asks for each tile's data before it
// decodes the tile, so the decode stops before the next tile (the caller then throws).
OPJ_SIZE_T readInput(void* buffer, OPJ_SIZE_T size, void* user) {
    if (loadCancelRequested()) return static_cast<OPJ_SIZE_T>(-1);
    auto* in = static_cast<MemoryInput*>(user);
    const size_t left = in->bytes.size() - in->position;
    if (left == 0) return static_cast<OPJ_SIZE_T>(-1);
    const size_t n = std::min<size_t>(size, left);
    std::memcpy(buffer, in->bytes.data() + in->position, n);
    in->position += n;
    return n;
}

OPJ_OFF_T skipInput(OPJ_OFF_T offset, void* user) {
    auto* in = static_cast<MemoryInput*>(user);
    if (offset < 0) {
        const size_t back = std::min<size_t>(static_cast<size_t>(-offset), in->position);
        in->position -= back;
        return -static_cast<OPJ_OFF_T>(back);
    }
    const size_t n = std::min<size_t>(static_cast<size_t>(offset), in->bytes.size() - in->position);
    in->position += n;
    return static_cast<OPJ_OFF_T>(n);
}

OPJ_BOOL seekInput(OPJ_OFF_T offset, void* user) {
    auto* in = static_cast<MemoryInput*>(user);
    if (offset < 0 || static_cast<uint64_t>(offset) > in->bytes.size()) return OPJ_FALSE;
    in->position = static_cast<size_t>(offset);
    return OPJ_TRUE;
}

void quiet(const char*, void*) {}

constexpr uint8_t kJp2Signature[] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
constexpr uint8_t kCodestreamStart[] = {0xFF, 0x4F, 0xFF, 0x51};

// Division rounding up, and by 2^n rounding up, as the codestream's geometry is computed.
int64_t ceilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }
int64_t ceilDivPow2(int64_t a, int n) { return (a + (int64_t{1} << n) - 1) >> n; }

// Where the picture's pixels lie on the reference grid (at the reduction decoded): its first
// column and row, and the spacing of its grid, that of the most finely sampled component.
struct PictureGrid {
    int64_t x0 = 0, y0 = 0;   // first pixel, in units of the spacing
    uint32_t dx = 1, dy = 1;  // spacing
    uint32_t width = 0, height = 0;
};

// One component's samples at a position of the picture's grid, each component with its own
// sampling factors and origin (nearest sample, as openjpeg's own tools upsample).
struct Plane {
    const opj_image_comp_t* comp = nullptr;
    int64_t first[2] = {0, 0};  // the component's first sample, in its own sample units
    uint32_t dx = 1, dy = 1;
    const PictureGrid* grid = nullptr;
    int32_t offset = 0;  // added to signed samples
    int bits = 8;

    void place(const opj_image_comp_t& c, const PictureGrid& g, int reduce) {
        comp = &c;
        grid = &g;
        dx = c.dx;
        dy = c.dy;
        first[0] = ceilDivPow2(c.x0, reduce);
        first[1] = ceilDivPow2(c.y0, reduce);
        offset = c.sgnd ? (1 << (c.prec - 1)) : 0;
        bits = static_cast<int>(c.prec);
    }
    int32_t at(uint32_t x, uint32_t y) const {
        const int64_t gx = (grid->x0 + x) * grid->dx / dx - first[0];
        const int64_t gy = (grid->y0 + y) * grid->dy / dy - first[1];
        const uint32_t cx = static_cast<uint32_t>(std::clamp<int64_t>(gx, 0, comp->w - 1));
        const uint32_t cy = static_cast<uint32_t>(std::clamp<int64_t>(gy, 0, comp->h - 1));
        return comp->data[static_cast<size_t>(cy) * comp->w + cx] + offset;
    }
    uint8_t to8(int32_t v) const {
        return scaleSampleTo8(v < 0 ? 0u : static_cast<uint32_t>(v), bits);
    }
};

// e-sYCC (IEC 61966-2-1 Amendment 1: the sYCC matrix over an extended range) of the file's
// depth to 8-bit red, green and blue; values beyond the range clip.
void esyccToRgb(int32_t y, int32_t cb, int32_t cr, int bits, uint8_t out[3]) {
    const double offset = static_cast<double>(1 << (bits - 1)), upb = static_cast<double>((1 << bits) - 1);
    const double Y = y, Cb = cb - offset, Cr = cr - offset;
    const double rgb[3] = {Y - 0.0000368 * Cb + 1.40199 * Cr, 1.0003 * Y - 0.344125 * Cb - 0.7141128 * Cr,
                           0.999823 * Y + 1.77204 * Cb - 0.000008 * Cr};
    for (int c = 0; c < 3; ++c) {
        const double v = std::clamp(std::floor(rgb[c] + 0.5), 0.0, upb);
        out[c] = scaleSampleTo8(static_cast<uint32_t>(v), bits);
    }
}

// The CIELab colour specification of a JP2 file (ISO/IEC 15444-2 M.11.7.4): the ranges and
// offsets of L*, a* and b* in sample units of their components.
struct LabRanges {
    double range[3];
    double offset[3];
};

// A box: its type, and where its contents start and end in the bytes.
struct Box {
    char type[5] = {};
    uint64_t contents = 0, end = 0;
};

// The box at `at` (a size of 1: a 64-bit size follows; 0: to the end of `limit`); false when its
// header or size does not fit before `limit`.
bool readBox(const ByteReader& r, uint64_t at, uint64_t limit, Box& box) {
    if (at + 8 > limit || !r.fits(at, 8)) return false;
    uint64_t size = r.be32At(at);
    std::memcpy(box.type, r.data() + at + 4, 4);
    box.contents = at + 8;
    if (size == 1) {
        if (at + 16 > limit || !r.fits(at + 8, 8)) return false;
        size = uint64_t{r.be32At(at + 8)} << 32 | r.be32At(at + 12);
        box.contents = at + 16;
    } else if (size == 0) {
        size = limit - at;
    }
    if (size < box.contents - at || size > limit - at) return false;
    box.end = at + size;
    return true;
}

// The first colour specification of the JP2 header box when it names CIELab (enumerated space
// 14): the default ranges (100, 170, 200, with a* centred and b* at 3/8 of its range) or those
// the box states. False for any other colour space, and for a codestream without a container.
bool jp2LabRanges(ByteView bytes, const opj_image_t& img, LabRanges& lab) {
    const ByteReader r(bytes);
    Box top, box;
    for (uint64_t at = 0; readBox(r, at, bytes.size(), top); at = top.end) {
        if (std::memcmp(top.type, "jp2h", 4) != 0) continue;
        for (uint64_t in = top.contents; readBox(r, in, top.end, box); in = box.end) {
            if (std::memcmp(box.type, "colr", 4) != 0) continue;
            const uint64_t c = box.contents;
            if (box.end - c < 7 || r.u8At(c) != 1 || r.be32At(c + 3) != 14) return false;
            if (box.end - c >= 7 + 28) {
                for (int i = 0; i < 3; ++i) {
                    lab.range[i] = r.be32At(c + 7 + 8 * i);
                    lab.offset[i] = r.be32At(c + 11 + 8 * i);
                }
            } else {
                const double a = img.comps[1].prec, b = img.comps[2].prec;
                lab = LabRanges{{100.0, 170.0, 200.0}, {0.0, std::pow(2.0, a - 1), std::pow(2.0, b - 2) + std::pow(2.0, b - 3)}};
            }
            return true;
        }
        return false;
    }
    return false;
}

// A sample of a CIELab component to its value: the range spread over the sample's full scale,
// starting at -range * offset / (2^bits - 1).
double labValue(int32_t sample, int bits, double range, double offset) {
    const double full = std::pow(2.0, bits) - 1.0;
    return (static_cast<double>(sample) - offset) * range / full;
}

// YCbCr of the file's depth to 8-bit red, green and blue as openjpeg's own tools convert sYCC.
void yccToRgb(int32_t y, int32_t cb, int32_t cr, int bits, uint8_t out[3]) {
    const int32_t offset = 1 << (bits - 1), upb = (1 << bits) - 1;
    cb -= offset;
    cr -= offset;
    const int32_t rgb[3] = {y + static_cast<int32_t>(1.402f * static_cast<float>(cr)),
                            y - static_cast<int32_t>(0.344f * static_cast<float>(cb) + 0.714f * static_cast<float>(cr)),
                            y + static_cast<int32_t>(1.772f * static_cast<float>(cb))};
    for (int c = 0; c < 3; ++c) out[c] = scaleSampleTo8(static_cast<uint32_t>(std::clamp(rgb[c], 0, upb)), bits);
}

// A decompressor over the bytes with its header read; false when the bytes start no JPEG 2000
// file or codestream, or the library refuses its header.
struct OpenedCodec {
    OPJ_CODEC_FORMAT format = OPJ_CODEC_UNKNOWN;
    MemoryInput input;
    std::unique_ptr<opj_codec_t, CodecDeleter> codec;
    std::unique_ptr<opj_stream_t, StreamDeleter> stream;
    std::unique_ptr<opj_image_t, ImageDeleter> header;
};

bool openCodec(ByteView bytes, int reduce, OpenedCodec& opened) {
    if (bytes.size() >= sizeof kJp2Signature && std::memcmp(bytes.data(), kJp2Signature, sizeof kJp2Signature) == 0) {
        opened.format = OPJ_CODEC_JP2;
    } else if (bytes.size() >= sizeof kCodestreamStart &&
               std::memcmp(bytes.data(), kCodestreamStart, sizeof kCodestreamStart) == 0) {
        opened.format = OPJ_CODEC_J2K;
    } else {
        return false;
    }
    opened.codec.reset(opj_create_decompress(opened.format));
    if (!opened.codec) return false;
    opj_codec_t* codec = opened.codec.get();
    opj_set_info_handler(codec, quiet, nullptr);
    opj_set_warning_handler(codec, quiet, nullptr);
    opj_set_error_handler(codec, quiet, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    parameters.cp_reduce = static_cast<OPJ_UINT32>(std::max(reduce, 0));
    if (!opj_setup_decoder(codec, &parameters)) return false;
    // Code-blocks and the wavelet transform on the threads the decode may use (0: none of the
    // library's own, everything on the calling thread).
    const unsigned threads = DecodeThreads::current();
    const bool threaded =
        opj_has_thread_support() && threads > 1 && opj_codec_set_threads(codec, static_cast<int>(threads));
    noteDecodeThreads(threaded ? threads : 1);

    opened.input = MemoryInput{bytes, 0};
    opened.stream.reset(opj_stream_create(64 * 1024, OPJ_TRUE));
    if (!opened.stream) return false;
    opj_stream_t* stream = opened.stream.get();
    opj_stream_set_user_data(stream, &opened.input, nullptr);
    opj_stream_set_user_data_length(stream, bytes.size());
    opj_stream_set_read_function(stream, readInput);
    opj_stream_set_skip_function(stream, skipInput);
    opj_stream_set_seek_function(stream, seekInput);

    opj_image_t* rawImage = nullptr;
    if (!opj_read_header(stream, codec, &rawImage)) {
        opj_image_destroy(rawImage);
        return false;
    }
    opened.header.reset(rawImage);
    return true;
}

}  // namespace

bool readJpeg2000Header(ByteView bytes, Jpeg2000Header& out) {
    OpenedCodec opened;
    if (!openCodec(bytes, 0, opened)) return false;
    const opj_image_t& h = *opened.header;
    if (h.x1 <= h.x0 || h.y1 <= h.y0) return false;
    out.width = h.x1 - h.x0;
    out.height = h.y1 - h.y0;
    out.resolutions = 1;
    if (opj_codestream_info_v2_t* info = opj_get_cstr_info(opened.codec.get())) {
        if (info->m_default_tile_info.tccp_info) out.resolutions = static_cast<int>(info->m_default_tile_info.tccp_info[0].numresolutions);
        opj_destroy_cstr_info(&info);
    }
    out.resolutions = std::max(out.resolutions, 1);
    return true;
}

namespace {

bool decodeAtReduction(ByteView bytes, LoadedImage& image, uint64_t maxPixels, int reduce) {
    OpenedCodec opened;
    if (!openCodec(bytes, reduce, opened)) {
        throwIfLoadCancelled();  // the header's data read as ended
        return false;
    }
    const OPJ_CODEC_FORMAT format = opened.format;
    opj_codec_t* codec = opened.codec.get();
    opj_stream_t* stream = opened.stream.get();
    std::unique_ptr<opj_image_t, ImageDeleter>& header = opened.header;
    // The header's claims, before the library allocates a buffer for every component: the
    // picture within the frame limit, a few components, all of them together within the
    // budget of an animation.
    // At a reduction the library decodes only the levels up to it: the limits apply to its size.
    const uint64_t width = uint64_t{header->x1} - header->x0, height = uint64_t{header->y1} - header->y0;
    const int shift = std::clamp(reduce, 0, 31);
    const uint64_t reducedWidth = (width + (uint64_t{1} << shift) - 1) >> shift;
    const uint64_t reducedHeight = (height + (uint64_t{1} << shift) - 1) >> shift;
    const uint64_t reducedPixels = reducedWidth * reducedHeight;
    if (header->x1 <= header->x0 || header->y1 <= header->y0 || reducedPixels > std::min(maxPixels, kMaxFramePixels)) return false;
    if (header->numcomps < 1 || header->numcomps > 16) return false;
    if (reducedPixels * 4 * header->numcomps > kMaxAnimationBytes) return false;
    // The library's 32-bit samples of every component at the reduction, beside the frame.
    // Held while the library's samples exist, so the frame made from them is checked beside them.
    checkAllocation(AllocationSite::WorkingBuffer, reducedPixels * 4 * (header->numcomps + 1));
    const BudgetReservation librarySamples(reducedPixels * 4 * header->numcomps);
    const bool decoded = opj_decode(codec, stream, header.get()) && opj_end_decompress(codec, stream);
    throwIfLoadCancelled();
    if (!decoded) return false;
    const opj_image_t& img = *header;

    // The picture's grid: the image area at this reduction, sampled as finely as its finest
    // component (each coarser component is spread over it by its own factors).
    PictureGrid grid;
    grid.dx = grid.dy = UINT32_MAX;
    for (uint32_t c = 0; c < img.numcomps; ++c) {
        const opj_image_comp_t& comp = img.comps[c];
        if (!comp.data || comp.w < 1 || comp.h < 1 || comp.prec < 1 || comp.prec > 16 || comp.dx < 1 || comp.dy < 1) {
            return false;
        }
        grid.dx = std::min(grid.dx, comp.dx);
        grid.dy = std::min(grid.dy, comp.dy);
    }
    {
        const int64_t x0 = ceilDivPow2(img.x0, reduce), x1 = ceilDivPow2(img.x1, reduce);
        const int64_t y0 = ceilDivPow2(img.y0, reduce), y1 = ceilDivPow2(img.y1, reduce);
        grid.x0 = ceilDiv(x0, grid.dx);
        grid.y0 = ceilDiv(y0, grid.dy);
        const int64_t w = ceilDiv(x1, grid.dx) - grid.x0, h = ceilDiv(y1, grid.dy) - grid.y0;
        if (w < 1 || h < 1 || static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > std::min(maxPixels, kMaxFramePixels))
            return false;
        grid.width = static_cast<uint32_t>(w);
        grid.height = static_cast<uint32_t>(h);
    }
    // Colour components, then alpha: the one the file marks, else the last of two or four.
    int alphaIndex = -1;
    for (uint32_t c = 0; c < img.numcomps; ++c) {
        if (img.comps[c].alpha) {
            alphaIndex = static_cast<int>(c);
            break;
        }
    }
    const bool cmyk = img.color_space == OPJ_CLRSPC_CMYK && img.numcomps >= 4;
    if (alphaIndex < 0 && !cmyk && (img.numcomps == 2 || img.numcomps == 4)) alphaIndex = static_cast<int>(img.numcomps) - 1;
    std::vector<Plane> colour;
    Plane alpha;
    for (uint32_t c = 0; c < img.numcomps; ++c) {
        Plane p;
        p.place(img.comps[c], grid, reduce);
        if (static_cast<int>(c) == alphaIndex) {
            alpha = p;
        } else if (colour.size() < (cmyk ? 4u : 3u)) {
            colour.push_back(p);
        }
    }
    if (colour.empty()) return false;
    // Three colour components whose second is sampled more coarsely than the first are YCbCr
    // whatever the file says, as openjpeg's own tools read them.
    const bool three = colour.size() == 3 && !cmyk;
    const bool esycc = three && img.color_space == OPJ_CLRSPC_EYCC;
    const bool ycc = three && !esycc &&
                     (img.color_space == OPJ_CLRSPC_SYCC ||
                      (img.color_space != OPJ_CLRSPC_SRGB &&
                       (colour[1].dx > colour[0].dx || colour[1].dy > colour[0].dy)));
    LabRanges labRanges;
    const bool lab = three && !ycc && !esycc && format == OPJ_CODEC_JP2 && jp2LabRanges(bytes, img, labRanges);
    const bool grey = colour.size() < 3;

    Frame frame;
    if (!allocateFrame(frame, static_cast<int32_t>(grid.width), static_cast<int32_t>(grid.height))) return false;
    if (lab) {
        // CIE L*a*b* (D50) through Little CMS's Lab profile, a row at a time.
        ColourConverter converter;
        std::vector<double> values;
        allocateWorking(values, static_cast<size_t>(grid.width) * 3);
        for (uint32_t y = 0; y < grid.height; ++y) {
            for (uint32_t x = 0; x < grid.width; ++x) {
                for (int c = 0; c < 3; ++c) {
                    values[x * 3 + c] =
                        labValue(colour[c].at(x, y), colour[c].bits, labRanges.range[c], labRanges.offset[c]);
                }
            }
            uint8_t* row = frame.pixels.data() + static_cast<size_t>(y) * grid.width * 4;
            if (!converter.convertLab(values.data(), grid.width, row)) return false;
            for (uint32_t x = 0; x < grid.width; ++x) row[x * 4 + 3] = alpha.comp ? alpha.to8(alpha.at(x, y)) : 255;
        }
    }
    uint8_t* out = frame.pixels.data();
    for (uint32_t y = 0; y < grid.height && !lab; ++y) {
        for (uint32_t x = 0; x < grid.width; ++x, out += 4) {
            uint8_t rgb[3];
            if (grey) {
                rgb[0] = rgb[1] = rgb[2] = colour[0].to8(colour[0].at(x, y));
            } else if (ycc) {
                yccToRgb(colour[0].at(x, y), colour[1].at(x, y), colour[2].at(x, y), colour[0].bits, rgb);
            } else if (esycc) {
                esyccToRgb(colour[0].at(x, y), colour[1].at(x, y), colour[2].at(x, y), colour[0].bits, rgb);
            } else if (cmyk) {
                const float k = 1.0f - colour[3].to8(colour[3].at(x, y)) / 255.0f;
                for (int c = 0; c < 3; ++c) {
                    rgb[c] = static_cast<uint8_t>(255.0f * (1.0f - colour[c].to8(colour[c].at(x, y)) / 255.0f) * k + 0.5f);
                }
            } else {
                for (int c = 0; c < 3; ++c) rgb[c] = colour[c].to8(colour[c].at(x, y));
            }
            out[0] = rgb[2];
            out[1] = rgb[1];
            out[2] = rgb[0];
            out[3] = alpha.comp ? alpha.to8(alpha.at(x, y)) : 255;
        }
    }
    if (img.icc_profile_buf && img.icc_profile_len > 0 && img.icc_profile_len <= bytes.size()) {
        image.iccProfile.assign(img.icc_profile_buf, img.icc_profile_buf + img.icc_profile_len);
        image.colorProfileText = colorProfileText(ByteView(image.iccProfile));
    }
    finishStraightFrame(ByteView(image.iccProfile), frame);
    image.frames.push_back(std::move(frame));
    image.formatName = format == OPJ_CODEC_J2K ? kJpeg2000CodestreamFormatName : kJpeg2000FormatName;
    return true;
}

}  // namespace

bool decodeJpeg2000(ByteView bytes, LoadedImage& image, uint64_t maxPixels) {
    return decodeAtReduction(bytes, image, maxPixels, 0);
}

bool decodeJpeg2000Reduced(ByteView bytes, LoadedImage& image, int reduce, uint64_t maxPixels) {
    return decodeAtReduction(bytes, image, maxPixels, reduce);
}

#else

// Built without openjpeg: every JPEG 2000 file goes to the platform decoder.
bool readJpeg2000Header(ByteView, Jpeg2000Header&) { return false; }
bool decodeJpeg2000(ByteView, LoadedImage&, uint64_t) { return false; }
bool decodeJpeg2000Reduced(ByteView, LoadedImage&, int, uint64_t) { return false; }

#endif

}  // namespace lumora
