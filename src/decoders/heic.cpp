#include "decoders/heic.h"

#if LUMORA_HAVE_HEIC
#include "decoders/heif_items.h"
#include "decoders/heif_support.h"
#endif

#include <algorithm>
#include <memory>
#include <vector>

#include "colour/colour_engine.h"
#include "colour/icc_profile.h"

namespace lumora {

std::wstring nclxDescription(int primaries, int transfer) {
    const wchar_t* p = primaries == 1    ? L"BT.709"
                       : primaries == 9  ? L"BT.2020"
                       : primaries == 12 ? L"Display P3"
                       : primaries == 11 ? L"DCI-P3"
                                         : nullptr;
    const wchar_t* t = transfer == 13   ? L"sRGB"
                       : transfer == 1  ? L"BT.709"
                       : transfer == 6  ? L"BT.601"
                       : transfer == 8  ? L"linear"
                       : transfer == 16 ? L"PQ"
                       : transfer == 18 ? L"HLG"
                                        : nullptr;
    std::wstring text = L"nclx: ";
    text += p ? std::wstring(p) : L"primaries " + std::to_wstring(primaries);
    text += L" primaries, ";
    text += t ? std::wstring(t) : L"curve " + std::to_wstring(transfer);
    text += L" transfer";
    return text;
}

#if LUMORA_HAVE_HEIC
namespace {

using Handle = std::unique_ptr<heif_image_handle, HeifHandleDeleter>;

// The longest side libheif may accept before it allocates anything for a picture; the area
// is checked against the frame limit here as well.
constexpr int kMaxSide = 65535;


// The picture's colour for the colour step: an embedded ICC profile as stored, else nclx
// values named in the details.
void readColour(heif_image_handle* handle, size_t fileSize, LoadedImage& image) {
    const size_t profileSize = heif_image_handle_get_raw_color_profile_size(handle);
    if (profileSize > 0 && profileSize <= fileSize) {
        std::vector<uint8_t> profile(profileSize);
        if (heifOk(heif_image_handle_get_raw_color_profile(handle, profile.data()))) {
            image.colorProfileText = colorProfileText(ByteView(profile));
            image.iccProfile = std::move(profile);
            return;
        }
    }
    heif_color_profile_nclx* nclx = nullptr;
    if (heifOk(heif_image_handle_get_nclx_color_profile(handle, &nclx)) && nclx) {
        image.colorProfileText = nclxDescription(nclx->color_primaries, nclx->transfer_characteristics);
        // The colour step converts through a profile made from the code points (empty for sRGB).
        image.iccProfile = profileFromCicp(Cicp{static_cast<uint16_t>(nclx->color_primaries),
                                                static_cast<uint16_t>(nclx->transfer_characteristics),
                                                static_cast<uint16_t>(nclx->matrix_coefficients), nclx->full_range_flag != 0});
    }
    heif_nclx_color_profile_free(nclx);
}

}  // namespace

bool decodeHeic(ByteView bytes, LoadedImage& image, uint64_t maxPixels) {
    if (bytes.size() < 12 || bytes.size() > 0x7FFFFFFF) return false;
    if (!gridsWithinTheirExtents(bytes)) return false;  // a canvas larger than the budget saw
    std::unique_ptr<heif_context, HeifContextDeleter> context(heif_context_alloc());
    if (!context) return false;
    heif_context_set_maximum_image_size_limit(context.get(), kMaxSide);
    useDecodeThreads(context.get());
    if (!heifOk(heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr))) {
        return false;
    }
    heif_image_handle* rawPrimary = nullptr;
    heif_item_id primaryId = 0;
    if (!heifOk(heif_context_get_primary_image_ID(context.get(), &primaryId)) ||
        !heifOk(heif_context_get_primary_image_handle(context.get(), &rawPrimary)))
        return false;
    Handle primary(rawPrimary);
    // The colour first: the pixels are converted before they are premultiplied.
    readColour(primary.get(), bytes.size(), image);
    Frame first;
    if (!decodeHeifPicture(bytes, primaryId, primary.get(), maxPixels, ByteView(image.iccProfile), first)) {
        image.iccProfile.clear();
        image.colorProfileText.clear();
        return false;
    }
    uint64_t used = first.pixels.size();
    const size_t framesBefore = image.frames.size();
    image.frames.push_back(std::move(first));
    image.formatName = kHeifFormatName;

    // The collection's other pictures in the file's order, each checked before it decodes.
    const int count = heif_context_get_number_of_top_level_images(context.get());
    if (count > 1) {
        std::vector<heif_item_id> ids(static_cast<size_t>(count));
        const int listed = heif_context_get_list_of_top_level_image_IDs(context.get(), ids.data(), count);
        for (int i = 0; i < listed; ++i) {
            if (image.frames.size() - framesBefore >= kMaxAnimationFrames) break;
            heif_image_handle* raw = nullptr;
            if (!heifOk(heif_context_get_image_handle(context.get(), ids[static_cast<size_t>(i)], &raw))) continue;
            Handle handle(raw);
            if (heif_image_handle_is_primary_image(handle.get())) continue;
            const uint64_t bytesNeeded = uint64_t(heif_image_handle_get_width(handle.get())) *
                                         uint64_t(heif_image_handle_get_height(handle.get())) * 4;
            if (used + bytesNeeded > kMaxAnimationBytes) break;
            Frame frame;
            if (!decodeHeifPicture(bytes, ids[static_cast<size_t>(i)], handle.get(), maxPixels, ByteView(image.iccProfile), frame)) continue;
            used += frame.pixels.size();
            image.frames.push_back(std::move(frame));
        }
    }
    return true;
}

#else

// Built without libheif: every HEIF file goes to the platform decoder.
bool decodeHeic(ByteView, LoadedImage&, uint64_t) { return false; }

#endif

}  // namespace lumora
