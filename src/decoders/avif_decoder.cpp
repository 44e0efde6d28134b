#include "decoders/avif_decoder.h"

#if LUMORA_HAVE_HEIF
#include "decoders/heif_support.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "decoders/avif_sequence.h"
#include "decoders/colour_engine.h"
#include "decoders/icc_profile.h"

namespace lumora {

bool decodeHeifPicture(heif_image_handle* handle, uint64_t maxPixels, ByteView profile, Frame& frame) {
    const int width = heif_image_handle_get_width(handle);
    const int height = heif_image_handle_get_height(handle);
    if (width < 1 || height < 1 || uint64_t(width) * uint64_t(height) > std::min(maxPixels, kMaxFramePixels)) return false;
    const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
    const bool deep = heif_image_handle_get_luma_bits_per_pixel(handle) > 8;

    std::unique_ptr<heif_decoding_options, HeifOptionsDeleter> options(heif_decoding_options_alloc());
    if (!options) return false;
    options->convert_hdr_to_8bit = 0;  // rounded here instead
    const heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                    : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image* rawImage = nullptr;
    if (!heifOk(heif_decode_image(handle, &rawImage, heif_colorspace_RGB, chroma, options.get()))) return false;
    std::unique_ptr<heif_image, HeifImageDeleter> decoded(rawImage);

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
    std::unique_ptr<heif_context, HeifContextDeleter> context(heif_context_alloc());
    if (!context) return false;
    if (!heifOk(heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr))) {
        return false;
    }
    heif_image_handle* rawHandle = nullptr;
    if (!heifOk(heif_context_get_primary_image_handle(context.get(), &rawHandle))) return false;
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
    if (!decodeHeifPicture(handle.get(), kMaxFramePixels, ByteView(image.iccProfile), frame)) {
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
