#include "decoders/heif_thumbnail.h"

#if LUMORA_HAVE_HEIF
#include "decoders/heif_items.h"
#include "decoders/heif_support.h"
#endif

#include <algorithm>
#include <memory>
#include <vector>

#include "colour/colour_engine.h"
#include "colour/icc_profile.h"
#include "decoders/heic.h"

namespace lumora {

#if LUMORA_HAVE_HEIF
namespace {

using Handle = std::unique_ptr<heif_image_handle, HeifHandleDeleter>;

// The most thumbnail items of one picture looked at; files carry one or two.
constexpr int kMaxThumbnails = 16;

// A handle's colour as the decoders read it: its ICC profile as stored, else a profile made
// from its nclx code points (none for sRGB), with the text the details show. False when the
// handle describes no colour of its own.
bool readHandleColour(heif_image_handle* handle, size_t fileSize, bool avif, std::vector<uint8_t>& profile,
                      std::wstring& text) {
    const size_t profileSize = heif_image_handle_get_raw_color_profile_size(handle);
    if (profileSize > 0 && profileSize <= fileSize) {
        std::vector<uint8_t> icc(profileSize);
        if (heifOk(heif_image_handle_get_raw_color_profile(handle, icc.data()))) {
            text = colorProfileText(ByteView(icc));
            profile = std::move(icc);
            return true;
        }
    }
    heif_color_profile_nclx* nclx = nullptr;
    if (!heifOk(heif_image_handle_get_nclx_color_profile(handle, &nclx)) || !nclx) {
        heif_nclx_color_profile_free(nclx);
        return false;
    }
    const Cicp cicp{static_cast<uint16_t>(nclx->color_primaries), static_cast<uint16_t>(nclx->transfer_characteristics),
                    static_cast<uint16_t>(nclx->matrix_coefficients), nclx->full_range_flag != 0};
    heif_nclx_color_profile_free(nclx);
    profile = profileFromCicp(cicp);
    if (avif) {
        text = profile.empty() ? std::wstring() : cicpDescription(cicp);
    } else {
        text = nclxDescription(cicp.primaries, cicp.transfer);
    }
    return true;
}

}  // namespace

bool decodeHeifThumbnail(ByteView bytes, bool avif, const ThumbnailWanted& wanted, HeifThumbnail& out) {
    if (bytes.size() < 12 || bytes.size() > 0x7FFFFFFF) return false;
    if (!gridsWithinTheirExtents(bytes)) return false;  // a canvas larger than the budget saw
    std::unique_ptr<heif_context, HeifContextDeleter> context(heif_context_alloc());
    if (!context) return false;
    heif_context_set_maximum_image_size_limit(context.get(), 65535);
    if (!heifOk(heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr))) {
        return false;
    }
    heif_image_handle* rawPrimary = nullptr;
    if (!heifOk(heif_context_get_primary_image_handle(context.get(), &rawPrimary))) return false;
    const Handle primary(rawPrimary);
    const int fullWidth = heif_image_handle_get_width(primary.get());
    const int fullHeight = heif_image_handle_get_height(primary.get());
    if (fullWidth < 1 || fullHeight < 1) return false;

    const int count = std::min(heif_image_handle_get_number_of_thumbnails(primary.get()), kMaxThumbnails);
    if (count < 1) return false;
    heif_item_id ids[kMaxThumbnails];
    const int listed = heif_image_handle_get_list_of_thumbnail_IDs(primary.get(), ids, count);
    // The largest one wanted that is smaller than the picture.
    Handle best;
    heif_item_id bestId = 0;
    int64_t bestArea = 0;
    for (int i = 0; i < listed; ++i) {
        heif_image_handle* raw = nullptr;
        if (!heifOk(heif_image_handle_get_thumbnail(primary.get(), ids[i], &raw))) continue;
        Handle thumbnail(raw);
        const int w = heif_image_handle_get_width(thumbnail.get()), h = heif_image_handle_get_height(thumbnail.get());
        const int64_t area = int64_t{w} * h;
        if (w < 1 || h < 1 || w >= fullWidth || h >= fullHeight || area <= bestArea) continue;
        if (wanted && !wanted(w, h, fullWidth, fullHeight)) continue;
        best = std::move(thumbnail);
        bestId = ids[i];
        bestArea = area;
    }
    if (!best) return false;
    HeifThumbnail decoded;
    // Its colours converted by the caller, with the profile read below.
    if (!decodeHeifPicture(bytes, bestId, best.get(), kMaxFramePixels, ByteView(), decoded.frame)) return false;
    decoded.fullWidth = fullWidth;
    decoded.fullHeight = fullHeight;
    std::vector<uint8_t> primaryProfile;
    readHandleColour(primary.get(), bytes.size(), avif, primaryProfile, decoded.colorProfileText);
    std::wstring ownText;
    if (!readHandleColour(best.get(), bytes.size(), avif, decoded.iccProfile, ownText)) {
        decoded.iccProfile = std::move(primaryProfile);
    }
    out = std::move(decoded);
    return true;
}

#else

// Built without libheif: no thumbnail items are read.
bool decodeHeifThumbnail(ByteView, bool, const ThumbnailWanted&, HeifThumbnail&) { return false; }

#endif

}  // namespace lumora
