/*
 * Decodes a still WebP picture at a reduced size, then picks up its metadata in a second pass over
 * the same bytes. Unsuitable requests are turned away before a frame is allocated, and the frame
 * joins the image only once its decode has succeeded.
 */
#include "decoders/webp_scaled.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <memory>

#include "colour/icc_profile.h"
#include "decoders/webp.h"

namespace lumora {

namespace {

struct DemuxDeleter {
    void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};

// The payload of the first chunk with the FourCC, empty when there is none.
ByteView chunkPayload(const WebPDemuxer* demux, const char* fourcc) {
    WebPChunkIterator it;
    if (!WebPDemuxGetChunk(demux, fourcc, 1, &it)) return {};
    const ByteView payload(it.chunk.bytes, it.chunk.size);
    WebPDemuxReleaseChunkIterator(&it);
    return payload;  // points into the file's bytes
}

}  // namespace

bool decodeWebpScaled(ByteView bytes, int32_t width, int32_t height, LoadedImage& image) {
    WebPBitstreamFeatures features;
    if (bytes.empty() || WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return false;
    // Both sides must shrink: for a 4000 x 3000 picture, 2000 x 3000 is refused because the height
    // stays the same.
    if (features.has_animation || width < 1 || height < 1 || width >= features.width || height >= features.height) {
        return false;
    }
    Frame frame;
    if (!allocateFrame(frame, width, height)) return false;
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return false;
    config.options.use_scaling = 1;
    config.options.scaled_width = width;
    config.options.scaled_height = height;
    config.options.use_threads = 1;
    config.output.colorspace = MODE_BGRA;
    // The library writes into the frame's own pixels, so the buffer must not move before
    // WebPDecode returns; WebPFreeDecBuffer leaves external memory alone.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = frame.pixels.data();
    config.output.u.RGBA.stride = frame.width * 4;
    config.output.u.RGBA.size = frame.pixels.size();
    const VP8StatusCode status = WebPDecode(bytes.data(), bytes.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) return false;
    // MODE_BGRA yields straight alpha; without an alpha channel every pixel is opaque and
    // multiplying would change nothing.
    if (features.has_alpha) premultiplyPixels(frame.pixels.data(), frame.pixels.size() / 4);
    image.frames.push_back(std::move(frame));
    image.formatName = kWebpFormatName;
    const WebPData data{bytes.data(), bytes.size()};
    const std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&data));
    // The picture is already in the image, so a demuxer failure costs only orientation and
    // profile.
    if (!demux) return true;
    const ByteView exif = chunkPayload(demux.get(), "EXIF");
    const ByteView icc = chunkPayload(demux.get(), "ICCP");
    if (!exif.empty()) image.orientation = exifBlockOrientation(exif);
    if (!icc.empty()) {
        image.iccProfile.assign(icc.begin(), icc.end());
        image.colorProfileText = colorProfileText(icc);
    }
    return true;
}

}  // namespace lumora
