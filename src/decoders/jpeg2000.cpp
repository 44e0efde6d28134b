#include "decoders/jpeg2000.h"

#if LUMORA_HAVE_JPEG2000
#include <openjpeg.h>
#endif

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/decode_threads.h"
#include "core/load_cancel.h"
#include "core/memory_budget.h"
#include "decoders/icc_profile.h"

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

// One component's samples at an output position, with its own subsampling.
struct Plane {
    const opj_image_comp_t* comp = nullptr;
    uint32_t dx = 1, dy = 1;  // relative to the first component
    int32_t offset = 0;       // added to signed samples
    int bits = 8;

    int32_t at(uint32_t x, uint32_t y) const {
        const uint32_t cx = std::min(x / dx, comp->w - 1);
        const uint32_t cy = std::min(y / dy, comp->h - 1);
        return comp->data[static_cast<size_t>(cy) * comp->w + cx] + offset;
    }
    uint8_t to8(int32_t v) const {
        return scaleSampleTo8(v < 0 ? 0u : static_cast<uint32_t>(v), bits);
    }
};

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
    const uint64_t width = uint64_t{header->x1} - header->x0, height = uint64_t{header->y1} - header->y0;
    if (header->x1 <= header->x0 || header->y1 <= header->y0 || width * height > std::min(maxPixels, kMaxFramePixels)) return false;
    if (header->numcomps < 1 || header->numcomps > 16) return false;
    if (width * height * 4 * header->numcomps > kMaxAnimationBytes) return false;
    // The library's 32-bit samples of every component at the reduction, beside the frame.
    const uint64_t reducedPixels = (width * height) >> (2 * std::clamp(reduce, 0, 31));
    checkAllocation(AllocationSite::WorkingBuffer, reducedPixels * 4 * (header->numcomps + 1));
    const bool decoded = opj_decode(codec, stream, header.get()) && opj_end_decompress(codec, stream);
    throwIfLoadCancelled();
    if (!decoded) return false;
    const opj_image_t& img = *header;

    const opj_image_comp_t& first = img.comps[0];
    if (!first.data || first.w < 1 || first.h < 1) return false;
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
        const opj_image_comp_t& comp = img.comps[c];
        if (!comp.data || comp.w < 1 || comp.h < 1 || comp.prec < 1 || comp.prec > 16 || comp.dx < 1 || comp.dy < 1) {
            return false;
        }
        Plane p;
        p.comp = &comp;
        p.dx = std::max(comp.dx / first.dx, 1u);
        p.dy = std::max(comp.dy / first.dy, 1u);
        p.offset = comp.sgnd ? (1 << (comp.prec - 1)) : 0;
        p.bits = static_cast<int>(comp.prec);
        if (static_cast<int>(c) == alphaIndex) {
            alpha = p;
        } else if (colour.size() < (cmyk ? 4u : 3u)) {
            colour.push_back(p);
        }
    }
    // Three colour components subsampled against the first are YCbCr whatever the file says,
    // as openjpeg's own tools read them.
    const bool ycc = colour.size() == 3 && !cmyk &&
                     (img.color_space == OPJ_CLRSPC_SYCC ||
                      (img.color_space != OPJ_CLRSPC_SRGB && (colour[1].dx > 1 || colour[1].dy > 1)));
    const bool grey = colour.size() < 3;

    Frame frame;
    if (!allocateFrame(frame, static_cast<int32_t>(first.w), static_cast<int32_t>(first.h))) return false;
    uint8_t* out = frame.pixels.data();
    for (uint32_t y = 0; y < first.h; ++y) {
        for (uint32_t x = 0; x < first.w; ++x, out += 4) {
            uint8_t rgb[3];
            if (grey) {
                rgb[0] = rgb[1] = rgb[2] = colour[0].to8(colour[0].at(x, y));
            } else if (ycc) {
                yccToRgb(colour[0].at(x, y), colour[1].at(x, y), colour[2].at(x, y), colour[0].bits, rgb);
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
    if (alpha.comp) premultiplyPixels(frame.pixels.data(), frame.pixels.size() / 4);
    image.frames.push_back(std::move(frame));
    image.formatName = format == OPJ_CODEC_J2K ? kJpeg2000CodestreamFormatName : kJpeg2000FormatName;
    if (img.icc_profile_buf && img.icc_profile_len > 0 && img.icc_profile_len <= bytes.size()) {
        image.iccProfile.assign(img.icc_profile_buf, img.icc_profile_buf + img.icc_profile_len);
        image.colorProfileText = colorProfileText(ByteView(image.iccProfile));
    }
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
