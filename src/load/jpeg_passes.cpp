/*
 * Splits a two-pass JPEG load into a decision and its execution. The planner reads only headers
 * and decodes no pixels; the runner then decodes by that plan, so it must be given the same bytes.
 * Both passes hand their frames to one callback, on the calling thread, and the full pass always
 * starts again from the whole file.
 */
#include "load/jpeg_passes.h"

#include "load/first_frame.h"

namespace lumora {

namespace {

// The Exif preview, when it is worth showing before the picture.
bool exifPreviewUsable(ByteView bytes, const JpegHeader& header) {
    const ByteView preview = jpegExifPreview(bytes, header);
    if (preview.empty()) return false;
    JpegHeader inner;
    return readJpegHeader(preview, inner) && previewWorthShowing(inner.width, inner.height, header.width, header.height);
}

}  // namespace

JpegPassPlan planJpegPasses(ByteView bytes, const JpegHeader& header, int32_t viewWidth, int32_t viewHeight,
                            bool zoomedIn) {
    JpegPassPlan plan;
    plan.fullScale = zoomedIn ? 8 : jpegScaleCovering(header.width, header.height, viewWidth, viewHeight);
    const uint64_t pixels = static_cast<uint64_t>(header.width) * static_cast<uint64_t>(header.height);
    // At scale 1 the full pass is already the 1/8 decode, so a preview would gain nothing: 8000 x
    // 6000 in a 1000 x 750 view gives exactly 1000 x 750.
    if (pixels <= kSinglePassPixels || plan.fullScale == 1) return plan;
    plan.preview = true;
    plan.exifPreview = exifPreviewUsable(bytes, header);
    plan.previewScale = 1;
    return plan;
}

JpegDecodeResult runJpegPasses(ByteView bytes, const JpegPassPlan& plan, const std::atomic<bool>* cancel,
                               const std::function<void(JpegPass, Frame&&)>& deliver, std::string* message) {
    const auto cancelled = [cancel] { return cancel && cancel->load(std::memory_order_relaxed); };
    if (plan.preview) {
        ByteView source = bytes;
        JpegDecodeOptions options;
        options.cancel = cancel;
        options.fast = true;
        options.scaleEighths = plan.previewScale;
        if (plan.exifPreview) {
            JpegHeader header;
            // The plan keeps only a flag, so the preview's offset and length are read from the
            // header again.
            if (readJpegHeader(bytes, header)) source = jpegExifPreview(bytes, header);
            options.scaleEighths = 8;
        }
        Frame frame;
        const JpegDecodeResult r = decodeJpeg(source, options, frame);
        // The second test catches a flag set after the decoder last looked, so no preview is
        // delivered once a stop is seen.
        if (r == JpegDecodeResult::Cancelled || cancelled()) return JpegDecodeResult::Cancelled;
        if (r == JpegDecodeResult::Complete || r == JpegDecodeResult::Partial) deliver(JpegPass::Preview, std::move(frame));
    }
    if (cancelled()) return JpegDecodeResult::Cancelled;
    JpegDecodeOptions options;
    options.cancel = cancel;
    options.scaleEighths = plan.fullScale;
    Frame frame;
    const JpegDecodeResult r = decodeJpeg(bytes, options, frame, message);
    if (r == JpegDecodeResult::Complete || r == JpegDecodeResult::Partial) deliver(JpegPass::Full, std::move(frame));
    return r;
}

}  // namespace lumora
