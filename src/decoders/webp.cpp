#include "decoders/webp.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "colour/colour_engine.h"
#include "colour/icc_profile.h"
#include "core/decode_threads.h"
#include "core/load_cancel.h"
#include "core/memory_budget.h"
#include "decoders/tiff_orientation.h"

namespace lumora {

uint32_t exifBlockOrientation(ByteView exif) {
    static constexpr uint8_t kExifPrefix[] = {'E', 'x', 'i', 'f', 0, 0};
    if (exif.size() >= sizeof kExifPrefix && std::memcmp(exif.data(), kExifPrefix, sizeof kExifPrefix) == 0) {
        exif = exif.subspan(sizeof kExifPrefix);
    }
    return rawTiffOrientation(exif);
}

namespace {

struct DemuxDeleter {
    void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
struct AnimDeleter {
    void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};
struct IncrementalDeleter {
    void operator()(WebPIDecoder* d) const { WebPIDelete(d); }
};

// The file's bytes handed to libwebp's incremental decoder a step at a time (the buffer stays the
// file's own, each step shows the decoder more of it), the load's cancel flag looked at between
// steps: each step decodes at most the rows that much data holds.
constexpr size_t kBytesPerStep = 64 * 1024;

VP8StatusCode decodeInSteps(ByteView bytes, WebPDecoderConfig& config) {
    std::unique_ptr<WebPIDecoder, IncrementalDeleter> decoder(WebPIDecode(nullptr, 0, &config));
    if (!decoder) return VP8_STATUS_OUT_OF_MEMORY;
    VP8StatusCode status = VP8_STATUS_SUSPENDED;
    for (size_t shown = 0; status == VP8_STATUS_SUSPENDED && shown < bytes.size();) {
        throwIfLoadCancelled();
        shown = std::min(bytes.size(), shown + kBytesPerStep);
        status = WebPIUpdate(decoder.get(), bytes.data(), shown);
    }
    return status == VP8_STATUS_SUSPENDED ? VP8_STATUS_NOT_ENOUGH_DATA : status;
}

// What libwebp allocates for itself beside the frame it decodes into: a lossless picture keeps
// its whole picture as 32-bit pixels, a lossy one rows of samples and its alpha plane.
uint64_t libraryWorkingBytes(const WebPBitstreamFeatures& features) {
    const uint64_t pixels = uint64_t(features.width) * uint64_t(features.height);
    return features.format == 2 ? pixels * 4 : (features.has_alpha ? pixels : 0);
}

// The payload of the first chunk with the FourCC, empty when there is none.
ByteView chunkPayload(const WebPDemuxer* demux, const char* fourcc) {
    WebPChunkIterator it;
    if (!WebPDemuxGetChunk(demux, fourcc, 1, &it)) return {};
    const ByteView payload(it.chunk.bytes, it.chunk.size);
    WebPDemuxReleaseChunkIterator(&it);
    return payload;  // points into the file's bytes, which outlive the demuxer
}

bool decodeStill(ByteView bytes, const WebPBitstreamFeatures& features, ByteView icc, LoadedImage& image) {
    Frame frame;
    if (!allocateFrame(frame, features.width, features.height)) return false;
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return false;
    // Straight BGRA straight into the frame; converted and premultiplied afterwards.
    config.output.colorspace = MODE_BGRA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = frame.pixels.data();
    config.output.u.RGBA.stride = frame.width * 4;
    config.output.u.RGBA.size = frame.pixels.size();
    config.options.use_threads = DecodeThreads::current() > 1 ? 1 : 0;
    noteDecodeThreads(config.options.use_threads ? 2 : 1);
    checkAllocation(AllocationSite::WorkingBuffer, libraryWorkingBytes(features));
    const VP8StatusCode status = decodeInSteps(bytes, config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) return false;
    finishStraightFrame(icc, frame);
    image.frames.push_back(std::move(frame));
    return true;
}

bool decodeAnimation(const WebPData& data, ByteView icc, LoadedImage& image) {
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return false;
    options.color_mode = MODE_BGRA;
    options.use_threads = DecodeThreads::current() > 1 ? 1 : 0;
    // The canvas size and frame count come from the headers the demuxer checks, before the
    // library allocates its canvas.
    {
        std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&data));
        if (!demux) return false;
        const uint64_t canvas = uint64_t{WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH)} *
                                WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
        if (canvas == 0 || canvas > kMaxFramePixels || canvas * 4 > kMaxAnimationBytes) return false;
        // The decoder's own canvas and the previous one it keeps for disposal.
        checkAllocation(AllocationSite::WorkingBuffer, canvas * 8);
    }
    std::unique_ptr<WebPAnimDecoder, AnimDeleter> decoder(WebPAnimDecoderNew(&data, &options));
    if (!decoder) return false;
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) return false;
    const uint64_t frameBytes = uint64_t{info.canvas_width} * info.canvas_height * 4;
    uint64_t used = 0;
    int previous = 0;
    while (WebPAnimDecoderHasMoreFrames(decoder.get())) {
        throwIfLoadCancelled();
        if (image.frames.size() >= kMaxAnimationFrames || used + frameBytes > kMaxAnimationBytes) break;
        // The load's memory budget: the frames before the one that would pass it are kept.
        if (!roomForFrame(image, frameBytes, info.frame_count)) break;
        uint8_t* canvas = nullptr;
        int timestamp = 0;
        // A damaged later frame ends the animation with the frames before it.
        if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp)) break;
        Frame frame;
        if (!allocateFrame(frame, static_cast<int32_t>(info.canvas_width), static_cast<int32_t>(info.canvas_height))) {
            return false;
        }
        std::memcpy(frame.pixels.data(), canvas, frame.pixels.size());
        finishStraightFrame(icc, frame);
        frame.delayMs = animationDelayMs(int64_t{timestamp} - previous);
        previous = timestamp;
        used += frameBytes;
        keepFrame(image, std::move(frame));
    }
    if (image.frames.empty()) return false;
    image.isAnimation = image.frames.size() > 1;
    return true;
}

}  // namespace

bool readWebpSize(ByteView bytes, uint32_t& width, uint32_t& height) {
    WebPBitstreamFeatures features;
    if (bytes.empty() || WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return false;
    if (features.width < 1 || features.height < 1) return false;
    width = static_cast<uint32_t>(features.width);
    height = static_cast<uint32_t>(features.height);
    return true;
}

bool decodeWebp(ByteView bytes, LoadedImage& image) {
    WebPBitstreamFeatures features;
    if (bytes.empty() || WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return false;
    const WebPData data{bytes.data(), bytes.size()};
    ByteView icc, exif;
    {
        // Missing or damaged metadata chunks never stop the picture itself.
        std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&data));
        if (demux) {
            icc = chunkPayload(demux.get(), "ICCP");
            exif = chunkPayload(demux.get(), "EXIF");
        }
    }
    const bool ok = features.has_animation ? decodeAnimation(data, icc, image) : decodeStill(bytes, features, icc, image);
    if (!ok) return false;
    image.formatName = image.isAnimation ? kWebpAnimationFormatName : kWebpFormatName;
    if (!exif.empty()) image.orientation = exifBlockOrientation(exif);
    if (!icc.empty()) {
        image.iccProfile.assign(icc.begin(), icc.end());
        image.colorProfileText = colorProfileText(icc);
    }
    return true;
}

}  // namespace lumora
