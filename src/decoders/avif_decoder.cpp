#include "decoders/avif_decoder.h"

#if LUMORA_HAVE_HEIF
#include "decoders/heif_support.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "colour/colour_engine.h"
#include "colour/icc_profile.h"
#include "core/load_cancel.h"
#include "core/memory_budget.h"
#include "decoders/avif_sequence.h"
#include "decoders/heif_items.h"
#include "decoders/ycbcr.h"

namespace lumora {

namespace {

// What libheif and its codec hold while one picture decodes, beside the frame made from it: the
// codec's YCbCr planes (at most 4:4:4) and libheif's copy of them, an alpha plane in both, and
// the interleaved output; 16-bit samples for deep pictures. Only an estimate: the libraries
// allocate for themselves.
uint64_t heifWorkingBytes(uint64_t pixels, bool alpha, bool deep) {
    const uint64_t samplesPerPixel = 3 * 2 + (alpha ? 2 : 0) + (alpha ? 4 : 3);
    return pixels * samplesPerPixel * (deep ? 2 : 1) + pixels * 4;
}

// The picture as libheif's interleaved RGB(A) (samples deeper than 8 bits rounded), for the
// pictures it does not hand over as YCbCr planes; no transformations applied.
bool decodeAsRgb(heif_image_handle* handle, heif_decoding_options* options, Frame& frame) {
    const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
    const bool deep = heif_image_handle_get_luma_bits_per_pixel(handle) > 8;
    const heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                    : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image* rawImage = nullptr;
    if (!heifOk(heif_decode_image(handle, &rawImage, heif_colorspace_RGB, chroma, options))) return false;
    std::unique_ptr<heif_image, HeifImageDeleter> decoded(rawImage);
    throwIfLoadCancelled();

    const int planeWidth = heif_image_get_width(decoded.get(), heif_channel_interleaved);
    const int planeHeight = heif_image_get_height(decoded.get(), heif_channel_interleaved);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
    if (!plane || planeWidth < 1 || planeHeight < 1) return false;
    const int bits = deep ? heif_image_get_bits_per_pixel_range(decoded.get(), heif_channel_interleaved) : 8;
    if (deep && (bits <= 8 || bits > 16)) return false;
    const int channels = alpha ? 4 : 3;
    if (stride < int64_t{planeWidth} * channels * (deep ? 2 : 1)) return false;
    if (!allocateFrame(frame, planeWidth, planeHeight)) return false;

    for (int32_t y = 0; y < frame.height; ++y) {
        const uint8_t* in = plane + static_cast<size_t>(y) * static_cast<size_t>(stride);
        uint8_t* out = frame.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(frame.width) * 4;
        for (int32_t x = 0; x < frame.width; ++x, out += 4) {
            uint8_t v[4] = {0, 0, 0, 255};
            for (int c = 0; c < channels; ++c) {
                if (deep) {
                    v[c] = roundSampleTo8(in[0] | (uint32_t{in[1]} << 8), bits);
                    in += 2;
                } else {
                    v[c] = *in++;
                }
            }
            out[0] = v[2];
            out[1] = v[1];
            out[2] = v[0];
            out[3] = v[3];
        }
    }
    return true;
}

// One plane of the decoded picture; without data when the picture has no such channel.
SamplePlane planeOf(const heif_image* image, heif_channel channel) {
    SamplePlane p;
    if (!heif_image_has_channel(image, channel)) return p;
    int stride = 0;
    p.data = heif_image_get_plane_readonly(image, channel, &stride);
    p.stride = stride;
    p.width = heif_image_get_width(image, channel);
    p.height = heif_image_get_height(image, channel);
    return p;
}

// The picture's YCbCr planes (with its alpha plane) as libheif hands them over, converted here,
// chroma interpolated from the file's siting. False for identity-coded pictures and when
// libheif hands over anything else.
bool decodeAsYcbcr(ByteView file, heif_item_id item, heif_image_handle* handle, heif_decoding_options* options,
                   Frame& frame) {
    // Without a description: BT.601 in full range, as libheif takes it.
    Cicp cicp{2, 2, 6, true};
    heif_color_profile_nclx* nclx = nullptr;
    if (heifOk(heif_image_handle_get_nclx_color_profile(handle, &nclx)) && nclx) {
        cicp = Cicp{static_cast<uint16_t>(nclx->color_primaries), static_cast<uint16_t>(nclx->transfer_characteristics),
                    static_cast<uint16_t>(nclx->matrix_coefficients), nclx->full_range_flag != 0};
    }
    heif_nclx_color_profile_free(nclx);
    // Asked for the planes as the codec stores them (libheif would otherwise resample them);
    // identity-coded pictures (GBR, never subsampled) libheif keeps as RGB.
    const ItemCoding coding = itemCoding(file, item);
    if (!coding.known || cicp.matrix == 0) return false;
    const heif_colorspace asked = coding.monochrome ? heif_colorspace_monochrome : heif_colorspace_YCbCr;
    const heif_chroma chroma = coding.monochrome                   ? heif_chroma_monochrome
                               : coding.halvedX && coding.halvedY ? heif_chroma_420
                               : coding.halvedX                    ? heif_chroma_422
                                                                   : heif_chroma_444;
    heif_image* rawImage = nullptr;
    if (!heifOk(heif_decode_image(handle, &rawImage, asked, chroma, options))) return false;
    std::unique_ptr<heif_image, HeifImageDeleter> decoded(rawImage);
    const heif_colorspace space = heif_image_get_colorspace(decoded.get());
    if (space != heif_colorspace_YCbCr && space != heif_colorspace_monochrome) return false;
    YcbcrPicture picture;
    picture.y = planeOf(decoded.get(), heif_channel_Y);
    if (space == heif_colorspace_YCbCr) {
        picture.cb = planeOf(decoded.get(), heif_channel_Cb);
        picture.cr = planeOf(decoded.get(), heif_channel_Cr);
        if (!picture.cb.data || !picture.cr.data) return false;
    }
    picture.alpha = planeOf(decoded.get(), heif_channel_Alpha);
    picture.bits = heif_image_get_bits_per_pixel_range(decoded.get(), heif_channel_Y);
    if (picture.alpha.data) picture.alphaBits = heif_image_get_bits_per_pixel_range(decoded.get(), heif_channel_Alpha);
    if (picture.bits < 8 || picture.bits > 16 || !picture.y.data) return false;
    // libheif 1.15 makes its YCbCr planes from its own RGB (decode_image_planar converts to RGB
    // first, then to the planes asked for, through its default description): whatever the file's
    // matrix and range, they arrive as BT.601 in full range. The primaries and the transfer stay
    // the file's (the colour step reads them).
    picture.cicp = cicp;
    picture.cicp.matrix = 6;
    picture.cicp.fullRange = true;
    picture.siting = coding.siting;
    if (!allocateFrame(frame, picture.y.width, picture.y.height)) return false;
    return ycbcrToStraightBgra(picture, frame);
}

}  // namespace

bool decodeHeifPicture(ByteView file, heif_item_id item, heif_image_handle* handle, uint64_t maxPixels, ByteView profile,
                       Frame& frame) {
    const int width = heif_image_handle_get_width(handle);
    const int height = heif_image_handle_get_height(handle);
    if (width < 1 || height < 1 || uint64_t(width) * uint64_t(height) > std::min(maxPixels, kMaxFramePixels)) return false;
    // The picture is decoded at its stored size, before any crop: that size within the limits too.
    const int storedWidth = heif_image_handle_get_ispe_width(handle);
    const int storedHeight = heif_image_handle_get_ispe_height(handle);
    if (storedWidth > 0 && storedHeight > 0 &&
        uint64_t(storedWidth) * uint64_t(storedHeight) > std::min(maxPixels, kMaxFramePixels))
        return false;
    const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
    const bool deep = heif_image_handle_get_luma_bits_per_pixel(handle) > 8;
    throwIfLoadCancelled();
    // Held against the process's budget while the libraries decode (one libheif decode cannot be
    // stopped; the cancel flag is looked at again after it).
    const BudgetReservation planes(heifWorkingBytes(uint64_t(width) * uint64_t(height), alpha, deep));

    std::unique_ptr<heif_decoding_options, HeifOptionsDeleter> options(heif_decoding_options_alloc());
    if (!options) return false;
    options->convert_hdr_to_8bit = 0;  // rounded here instead
    // Cropping, turning and mirroring are done here for every depth (libheif mirrors 8 bits only).
    options->ignore_transformations = 1;
    frame = Frame();
    if (!decodeAsYcbcr(file, item, handle, options.get(), frame)) {
        throwIfLoadCancelled();
        frame = Frame();
        if (!decodeAsRgb(handle, options.get(), frame)) return false;
    }
    throwIfLoadCancelled();
    if (!applyItemTransformations(file, item, frame)) return false;
    if (alpha && heif_image_handle_is_premultiplied_alpha(handle)) {
        // Colours stored premultiplied: divided back, so that the colour step takes straight ones.
        unpremultiplyPixels(frame.pixels.data(), frame.pixels.size() / 4);
    }
    finishStraightFrame(profile, frame);
    return true;
}

bool decodeAvif(ByteView bytes, LoadedImage& image) {
    if (bytes.size() < 12) return false;
    // A sequence frame by frame; when its track cannot be read or decoded, the primary picture.
    if (avifHasSequence(bytes) && decodeAvifSequence(bytes, image)) return true;
    if (!gridsWithinTheirExtents(bytes)) return false;  // a canvas larger than the budget saw
    std::unique_ptr<heif_context, HeifContextDeleter> context(heif_context_alloc());
    if (!context) return false;
    useDecodeThreads(context.get());
    noteDecodeThreads(machineDecodeThreads());  // dav1d inside libheif 1.15 takes every core
    if (!heifOk(heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr))) {
        return false;
    }
    heif_image_handle* rawHandle = nullptr;
    heif_item_id item = 0;
    if (!heifOk(heif_context_get_primary_image_ID(context.get(), &item)) ||
        !heifOk(heif_context_get_primary_image_handle(context.get(), &rawHandle)))
        return false;
    std::unique_ptr<heif_image_handle, HeifHandleDeleter> handle(rawHandle);

    // An ICC profile goes to the colour step; colour given as CICP code points goes there as a
    // profile made from them (none for sRGB). Read before the pixels, which are converted before
    // they are premultiplied.
    const size_t profileSize = heif_image_handle_get_raw_color_profile_size(handle.get());
    bool haveProfile = false;
    if (profileSize > 0 && profileSize <= bytes.size()) {
        std::vector<uint8_t> profile(profileSize);
        if (heifOk(heif_image_handle_get_raw_color_profile(handle.get(), profile.data()))) {
            image.colorProfileText = colorProfileText(ByteView(profile));
            image.iccProfile = std::move(profile);
            haveProfile = true;
        }
    }
    heif_color_profile_nclx* nclx = nullptr;
    if (!haveProfile && heifOk(heif_image_handle_get_nclx_color_profile(handle.get(), &nclx)) && nclx) {
        const Cicp cicp{static_cast<uint16_t>(nclx->color_primaries), static_cast<uint16_t>(nclx->transfer_characteristics),
                        static_cast<uint16_t>(nclx->matrix_coefficients), nclx->full_range_flag != 0};
        image.iccProfile = profileFromCicp(cicp);
        if (!image.iccProfile.empty()) image.colorProfileText = cicpDescription(cicp);
    }
    heif_nclx_color_profile_free(nclx);

    // Rotated, mirrored and cropped as the container says; the size is checked before anything
    // is decoded.
    Frame frame;
    if (!decodeHeifPicture(bytes, item, handle.get(), kMaxFramePixels, ByteView(image.iccProfile), frame)) {
        image.iccProfile.clear();
        image.colorProfileText.clear();
        return false;
    }
    image.frames.push_back(std::move(frame));
    image.formatName = kAvifFormatName;
    return true;
}

}  // namespace lumora

#else

namespace lumora {

// Built without libheif: every AVIF goes to the platform decoder.
bool decodeAvif(ByteView, LoadedImage&) { return false; }

}  // namespace lumora

#endif
