#include "decoders/jxl.h"

#if LUMORA_HAVE_JXL
#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "colour/colour_engine.h"
#include "colour/icc_profile.h"
#include "core/decode_threads.h"
#include "core/load_cancel.h"
#include "core/load_context.h"
#include "core/memory_budget.h"
#include "core/tone_map.h"
#include "decoders/embedded_profile.h"

namespace lumora {

float pqToLinear(float encoded) {
    constexpr float m1 = 2610.0f / 16384.0f, m2 = 2523.0f / 4096.0f * 128.0f;
    constexpr float c1 = 3424.0f / 4096.0f, c2 = 2413.0f / 4096.0f * 32.0f, c3 = 2392.0f / 4096.0f * 32.0f;
    const float e = std::pow(std::clamp(encoded, 0.0f, 1.0f), 1.0f / m2);
    const float nits = 10000.0f * std::pow(std::max(e - c1, 0.0f) / (c2 - c3 * e), 1.0f / m1);
    return nits / 203.0f;
}

#if LUMORA_HAVE_JXL
namespace {

struct DecoderDeleter {
    void operator()(JxlDecoder* d) const { JxlDecoderDestroy(d); }
};
struct RunnerDeleter {
    void operator()(void* r) const { JxlThreadParallelRunnerDestroy(r); }
};

// libjxl's parallel steps, run on its thread pool (or on the calling thread when the decode may
// use only that one) behind a check of the load's cancel flag: once it is set, the tasks left
// return without working and the step fails, which fails the decode. Nothing here throws: the
// tasks run on the pool's threads inside the library.
struct StoppableRunner {
    void* pool = nullptr;  // JxlThreadParallelRunner's, null: the calling thread
    const std::atomic<bool>* cancel = nullptr;

    bool stopped() const { return cancel && cancel->load(std::memory_order_relaxed); }
};

// One parallel step as libjxl hands it over.
struct RunnerStep {
    const StoppableRunner* runner;
    void* opaque;
    JxlParallelRunInit init;
    JxlParallelRunFunction run;
};

int initStep(void* opaque, size_t threads) {
    const RunnerStep* step = static_cast<const RunnerStep*>(opaque);
    return step->init(step->opaque, threads);
}

void runTask(void* opaque, uint32_t value, size_t thread) {
    const RunnerStep* step = static_cast<const RunnerStep*>(opaque);
    if (!step->runner->stopped()) step->run(step->opaque, value, thread);
}

JxlParallelRetCode runStoppable(void* runnerOpaque, void* jpegxlOpaque, JxlParallelRunInit init,
                                JxlParallelRunFunction run, uint32_t start, uint32_t end) {
    const StoppableRunner* runner = static_cast<const StoppableRunner*>(runnerOpaque);
    if (runner->stopped()) return -1;
    RunnerStep step{runner, jpegxlOpaque, init, run};
    JxlParallelRetCode code = 0;
    if (runner->pool) {
        code = JxlThreadParallelRunner(runner->pool, &step, initStep, runTask, start, end);
    } else {
        code = init(jpegxlOpaque, 1);
        for (uint32_t i = start; code == 0 && i < end && !runner->stopped(); ++i) run(jpegxlOpaque, i, 0);
    }
    return code == 0 && runner->stopped() ? -1 : code;
}

// The file reaches libjxl this much more at a time (the bytes stay the file's own): each call
// decodes the groups the data so far completes, and the cancel flag is looked at between calls.
constexpr size_t kJxlBytesPerStep = 256 * 1024;

// What libjxl holds for itself while a frame decodes: a float plane per channel, and for an
// animation as much again for the frames it keeps as references. An estimate.
uint64_t jxlWorkingBytes(const JxlBasicInfo& info) {
    const uint64_t planes = uint64_t{info.num_color_channels} + info.num_extra_channels;
    return uint64_t{info.xsize} * info.ysize * sizeof(float) * planes * (info.have_animation ? 2 : 1);
}

// An HLG-encoded value (0..1) to scene light (0..1).
float hlgToScene(float e) {
    constexpr float a = 0.17883277f, b = 0.28466892f, c = 0.55991073f;
    e = std::clamp(e, 0.0f, 1.0f);
    return e <= 0.5f ? e * e / 3.0f : (std::exp((e - c) / a) + b) / 12.0f;
}

// Linear light of the file's primaries to linear BT.709 / sRGB primaries.
void toSrgbPrimaries(JxlPrimaries primaries, float rgb[3]) {
    static constexpr float kFrom2100[9] = {1.6605f, -0.5876f, -0.0728f, -0.1246f, 1.1329f, -0.0083f, -0.0182f, -0.1006f, 1.1187f};
    static constexpr float kFromP3[9] = {1.2249f, -0.2247f, 0.0f, -0.0420f, 1.0419f, 0.0f, -0.0197f, -0.0786f, 1.0979f};
    const float* m = primaries == JXL_PRIMARIES_2100 ? kFrom2100 : primaries == JXL_PRIMARIES_P3 ? kFromP3 : nullptr;
    if (!m) return;
    const float r = rgb[0], g = rgb[1], b = rgb[2];
    for (int i = 0; i < 3; ++i) rgb[i] = m[i * 3] * r + m[i * 3 + 1] * g + m[i * 3 + 2] * b;
}

// PQ or HLG samples (red, green, blue, alpha floats as decoded) to linear sRGB light in place,
// 1 being the reference white.
void hdrToLinear(std::vector<float>& rgba, const JxlColorEncoding& encoding) {
    const bool pq = encoding.transfer_function == JXL_TRANSFER_FUNCTION_PQ;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        float rgb[3];
        if (pq) {
            for (int c = 0; c < 3; ++c) rgb[c] = pqToLinear(rgba[i + c]);
        } else {
            // HLG's system gamma of 1.2 on a 1000 cd/m2 display.
            for (int c = 0; c < 3; ++c) rgb[c] = hlgToScene(rgba[i + c]);
            const float luma = 0.2627f * rgb[0] + 0.6780f * rgb[1] + 0.0593f * rgb[2];
            const float scale = 1000.0f / 203.0f * std::pow(std::max(luma, 1e-6f), 0.2f);
            for (float& v : rgb) v *= scale;
        }
        toSrgbPrimaries(encoding.primaries, rgb);
        for (int c = 0; c < 3; ++c) rgba[i + c] = std::max(rgb[c], 0.0f);
    }
}

bool isSrgb(const JxlColorEncoding& e) {
    return e.transfer_function == JXL_TRANSFER_FUNCTION_SRGB && e.white_point == JXL_WHITE_POINT_D65 &&
           (e.color_space == JXL_COLOR_SPACE_GRAY || e.primaries == JXL_PRIMARIES_SRGB);
}

// Straight-or-premultiplied RGBA in place to the frame's premultiplied BGRA, the straight colours
// converted from `profile` by the colour step on the way.
void rgbaInPlaceToBgra(Frame& frame, bool premultiplied, ByteView profile) {
    std::vector<uint8_t>& pixels = frame.pixels;
    for (size_t i = 0; i + 3 < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
    if (premultiplied) unpremultiplyPixels(pixels.data(), pixels.size() / 4);
    finishStraightFrame(profile, frame);
}

// A still's pixels as libjxl hands them over row by row (RGBA floats, from its threads at once,
// on different pixels) when the decode shows the DC pass first. libjxl 0.7 renders that pass only
// at full size, through its whole pipeline: taken as floats, it costs no 8-bit picture. While the
// pass is flushed, the middle pixel of each 8 x 8 block goes into the stand-in; afterwards each
// row goes into the full picture, which is allocated only then (not before the stand-in is out).
// A row that comes while neither is there is noted: the caller decodes again without the stand-in.
struct RowsIntoFrames {
    int32_t width = 0, height = 0;  // the picture's, as oriented
    Frame* dc = nullptr;            // while the DC pass is flushed
    Frame* full = nullptr;          // once allocated
    std::atomic<bool> missed{false};
};

// A float sample (1: full intensity) as libjxl's own 8-bit output makes it: clamped, scaled,
// rounded to the nearest (ties to even: the magic number leaves the integer in the low bits).
uint8_t sampleToByte(float v) {
    v = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;  // NaN too: 0
    const float shifted = v * 255.0f + 12582912.0f;  // 1.5 * 2^23
    uint32_t bits = 0;
    std::memcpy(&bits, &shifted, sizeof bits);
    return static_cast<uint8_t>(bits);
}

// The pixel of an 8-long block (`first`, `size` the picture's length) that stands for it: its
// middle, 3 in (the first of the two middle ones), or the middle of a shorter last block.
int32_t blockMiddle(int32_t first, int32_t size) { return first + (std::min(8, size - first) - 1) / 2; }

void rowIntoFrames(void* opaque, size_t x, size_t y, size_t count, const void* samples) {
    RowsIntoFrames& to = *static_cast<RowsIntoFrames*>(opaque);
    const float* in = static_cast<const float*>(samples);
    if (y >= static_cast<size_t>(to.height) || x >= static_cast<size_t>(to.width)) return;
    count = std::min(count, static_cast<size_t>(to.width) - x);
    const int32_t row = static_cast<int32_t>(y), from = static_cast<int32_t>(x), end = from + static_cast<int32_t>(count);
    if (to.dc) {
        if (row != blockMiddle(row / 8 * 8, to.height)) return;
        uint8_t* out = to.dc->pixels.data() + static_cast<size_t>(row / 8) * to.dc->width * 4;
        for (int32_t block = from / 8; block * 8 < end; ++block) {
            const int32_t middle = blockMiddle(block * 8, to.width);
            if (middle < from || middle >= end) continue;
            for (int c = 0; c < 4; ++c) out[block * 4 + c] = sampleToByte(in[(middle - from) * 4 + c]);
        }
    } else if (to.full) {
        uint8_t* out = to.full->pixels.data() + (static_cast<size_t>(row) * to.width + from) * 4;
        for (size_t i = 0; i < count * 4; ++i) out[i] = sampleToByte(in[i]);
    } else {
        to.missed.store(true, std::memory_order_relaxed);
    }
}

}  // namespace

bool readJxlSize(ByteView bytes, uint32_t& width, uint32_t& height) {
    if (bytes.size() < 2) return false;
    const JxlSignature signature = JxlSignatureCheck(bytes.data(), bytes.size());
    if (signature != JXL_SIG_CODESTREAM && signature != JXL_SIG_CONTAINER) return false;
    std::unique_ptr<JxlDecoder, DecoderDeleter> decoder(JxlDecoderCreate(nullptr));
    if (!decoder || JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_BASIC_INFO) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(decoder.get(), bytes.data(), bytes.size()) != JXL_DEC_SUCCESS) {
        return false;
    }
    JxlDecoderCloseInput(decoder.get());
    JxlBasicInfo info{};
    if (JxlDecoderProcessInput(decoder.get()) != JXL_DEC_BASIC_INFO ||
        JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS || info.xsize < 1 || info.ysize < 1) {
        return false;
    }
    const bool turned = info.orientation >= JXL_ORIENT_TRANSPOSE;
    width = turned ? info.ysize : info.xsize;
    height = turned ? info.xsize : info.ysize;
    return true;
}

bool decodeJxl(ByteView bytes, LoadedImage& image, uint64_t maxPixels, const JxlEarlyStages* early) {
    if (bytes.size() < 2) return false;
    const JxlSignature signature = JxlSignatureCheck(bytes.data(), bytes.size());
    if (signature != JXL_SIG_CODESTREAM && signature != JXL_SIG_CONTAINER) return false;
    std::unique_ptr<JxlDecoder, DecoderDeleter> decoder(JxlDecoderCreate(nullptr));
    if (!decoder) return false;
    JxlDecoder* dec = decoder.get();
    // The pool's threads do the work (the calling one waits): as many as the decode may use.
    const unsigned threads = DecodeThreads::current();
    std::unique_ptr<void, RunnerDeleter> pool(threads > 1 ? JxlThreadParallelRunnerCreate(nullptr, threads) : nullptr);
    StoppableRunner runner{pool.get(), currentLoadContext().cancel};
    noteDecodeThreads(pool ? threads : 1);
    if (JxlDecoderSetParallelRunner(dec, runStoppable, &runner) != JXL_DEC_SUCCESS) return false;
    const bool wantDc = early && early->dc;
    if (JxlDecoderSubscribeEvents(dec, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FRAME | JXL_DEC_FULL_IMAGE |
                                           (wantDc ? JXL_DEC_FRAME_PROGRESSION : 0)) != JXL_DEC_SUCCESS ||
        (wantDc && JxlDecoderSetProgressiveDetail(dec, kDC) != JXL_DEC_SUCCESS)) {
        return false;
    }
    size_t given = std::min(bytes.size(), kJxlBytesPerStep);
    if (JxlDecoderSetInput(dec, bytes.data(), given) != JXL_DEC_SUCCESS) return false;
    if (given == bytes.size()) JxlDecoderCloseInput(dec);

    JxlBasicInfo info{};
    JxlColorEncoding encoding{};
    bool haveEncoding = false, hdr = false;
    int32_t width = 0, height = 0;
    JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    uint32_t delayMs = 100;
    uint64_t used = 0;
    Frame pending;               // 8-bit output goes straight into the frame
    std::vector<float> floats;   // HDR output, tone mapped when complete
    RowsIntoFrames rows;         // a still whose DC pass is shown first
    bool dcFirst = false;
    const size_t framesBefore = image.frames.size();
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(dec);
        throwIfLoadCancelled();
        if (status == JXL_DEC_NEED_MORE_INPUT && given < bytes.size()) {
            // The next step of the file, from the first byte the decoder has not used.
            const size_t from = given - std::min(given, JxlDecoderReleaseInput(dec));
            given = std::min(bytes.size(), given + kJxlBytesPerStep);
            if (JxlDecoderSetInput(dec, bytes.data() + from, given - from) != JXL_DEC_SUCCESS) return false;
            if (given == bytes.size()) JxlDecoderCloseInput(dec);
            continue;
        }
        if (status == JXL_DEC_SUCCESS) break;
        if (status == JXL_DEC_ERROR || status == JXL_DEC_NEED_MORE_INPUT) {
            // A damaged or cut-off later frame ends an animation with the frames before it.
            if (image.frames.size() > framesBefore && info.have_animation) break;
            return false;
        }
        if (status == JXL_DEC_BASIC_INFO) {
            if (JxlDecoderGetBasicInfo(dec, &info) != JXL_DEC_SUCCESS) return false;
            const bool turned = info.orientation >= JXL_ORIENT_TRANSPOSE;
            const uint64_t w = turned ? info.ysize : info.xsize, h = turned ? info.xsize : info.ysize;
            if (w < 1 || h < 1 || w * h > std::min(maxPixels, kMaxFramePixels)) return false;
            width = static_cast<int32_t>(w);
            height = static_cast<int32_t>(h);
            if (info.have_animation && info.animation.tps_numerator == 0) return false;
            checkAllocation(AllocationSite::WorkingBuffer, jxlWorkingBytes(info));
        } else if (status == JXL_DEC_COLOR_ENCODING) {
            haveEncoding = JxlDecoderGetColorAsEncodedProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &encoding) ==
                           JXL_DEC_SUCCESS;
            hdr = haveEncoding && (encoding.transfer_function == JXL_TRANSFER_FUNCTION_PQ ||
                                   encoding.transfer_function == JXL_TRANSFER_FUNCTION_HLG);
            if (hdr) format.data_type = JXL_TYPE_FLOAT;
            // Colour other than sRGB: the profile of the decoded pixels for the colour step.
            size_t iccSize = 0;
            if (!hdr && !(haveEncoding && isSrgb(encoding)) &&
                JxlDecoderGetICCProfileSize(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &iccSize) == JXL_DEC_SUCCESS &&
                iccSize > 0 && iccSize <= kMaxEmbeddedProfileBytes) {
                // The profile is stored compressed: its size is not bounded by the file's.
                std::vector<uint8_t> icc;
                allocateWorking(icc, iccSize);
                if (JxlDecoderGetColorAsICCProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, icc.data(), icc.size()) ==
                    JXL_DEC_SUCCESS) {
                    image.colorProfileText = colorProfileText(ByteView(icc));
                    image.iccProfile = std::move(icc);
                }
            }
        } else if (status == JXL_DEC_FRAME) {
            JxlFrameHeader header{};
            if (JxlDecoderGetFrameHeader(dec, &header) != JXL_DEC_SUCCESS) return false;
            if (info.have_animation) {
                const uint64_t ms = uint64_t{header.duration} * 1000 * info.animation.tps_denominator /
                                    info.animation.tps_numerator;
                delayMs = animationDelayMs(static_cast<int64_t>(std::min<uint64_t>(ms, 0xFFFFFFFFull)));
            }
        } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            const uint64_t frameBytes = uint64_t(width) * uint64_t(height) * 4;
            if (image.frames.size() - framesBefore >= kMaxAnimationFrames || used + frameBytes > kMaxAnimationBytes) {
                if (image.frames.size() > framesBefore) break;
                return false;
            }
            size_t size = 0;
            if (JxlDecoderImageOutBufferSize(dec, &format, &size) != JXL_DEC_SUCCESS) return false;
            const size_t sampleBytes = hdr ? sizeof(float) : 1;
            if (size != frameBytes * sampleBytes) return false;
            // libjxl 0.7 has a DC event for a lossy (XYB) still of more than one group without
            // extra channels; any other picture goes the plain way.
            dcFirst = wantDc && !hdr && !info.have_animation && !info.uses_original_profile &&
                      info.num_extra_channels == 0 && (info.xsize > 256 || info.ysize > 256);
            if (dcFirst) {
                // The rows come as floats through rowIntoFrames; the picture is allocated once
                // the stand-in is out (checked against the budget now).
                checkAllocation(AllocationSite::Frame, frameBytes);
                rows.width = width;
                rows.height = height;
                const JxlPixelFormat floatFormat{4, JXL_TYPE_FLOAT, JXL_NATIVE_ENDIAN, 0};
                if (JxlDecoderSetImageOutCallback(dec, &floatFormat, rowIntoFrames, &rows) != JXL_DEC_SUCCESS) return false;
            } else if (hdr) {
                allocateWorking(floats, static_cast<size_t>(frameBytes));
                if (JxlDecoderSetImageOutBuffer(dec, &format, floats.data(), size) != JXL_DEC_SUCCESS) return false;
            } else {
                pending = Frame();
                if (!allocateFrame(pending, width, height)) return false;
                if (JxlDecoderSetImageOutBuffer(dec, &format, pending.pixels.data(), size) != JXL_DEC_SUCCESS) return false;
            }
        } else if (status == JXL_DEC_FRAME_PROGRESSION) {
            // The DC pass of a still: flushed through rowIntoFrames into the stand-in, each
            // block's middle pixel.
            if (dcFirst && !rows.full) {
                Frame dc;
                if (allocateFrame(dc, (width + 7) / 8, (height + 7) / 8)) {
                    rows.dc = &dc;
                    const bool flushed = JxlDecoderFlushImage(dec) == JXL_DEC_SUCCESS;
                    rows.dc = nullptr;
                    throwIfLoadCancelled();
                    if (flushed) {
                        rgbaInPlaceToBgra(dc, info.alpha_premultiplied != 0, ByteView());  // colours: the caller's
                        early->dc(std::move(dc), image, width, height);
                    }
                }
                if (!allocateFrame(pending, width, height)) return false;
                rows.full = &pending;
            }
        } else if (status == JXL_DEC_FULL_IMAGE) {
            Frame frame;
            if (hdr) {
                hdrToLinear(floats, encoding);
                if (!toneMapToFrame(floats.data(), width, height, frame)) return false;
            } else {
                if (dcFirst && (rows.missed.load() || !rows.full)) {
                    // Rows came before the DC pass (a picture of one larger group): once more, plainly.
                    image.frames.resize(framesBefore);
                    return decodeJxl(bytes, image, maxPixels, nullptr);
                }
                frame = std::move(pending);
                if (frame.pixels.empty()) return false;
                rgbaInPlaceToBgra(frame, info.alpha_bits > 0 && info.alpha_premultiplied != 0, ByteView(image.iccProfile));
            }
            frame.delayMs = delayMs;
            used += frame.pixels.size();
            image.frames.push_back(std::move(frame));
            if (!info.have_animation) break;
            if (early && early->firstFrame && image.frames.size() - framesBefore == 1) {
                image.formatName = kJxlAnimationFormatName;
                early->firstFrame(image);
            }
        }
    }
    if (image.frames.size() == framesBefore) return false;
    image.isAnimation = image.frames.size() - framesBefore > 1;
    image.formatName = hdr ? kJxlHdrFormatName : image.isAnimation ? kJxlAnimationFormatName : kJxlFormatName;
    return true;
}

#else

// Built without libjxl: every JPEG XL file goes to the platform decoder.
bool decodeJxl(ByteView, LoadedImage&, uint64_t, const JxlEarlyStages*) { return false; }
bool readJxlSize(ByteView, uint32_t&, uint32_t&) { return false; }

#endif

}  // namespace lumora
