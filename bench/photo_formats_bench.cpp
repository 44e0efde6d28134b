// 12-megapixel HEIC, JPEG XL and JPEG 2000 decodes beside Debian's reference decoders on the
// same file, in one run: heif-convert (to PNG, its only lossless output), djxl (to PPM) and
// opj_decompress (to PPM, with as many threads as cores). The reference figures include their
// program start and output writing. Prints "name: ratio x (goal >= 0.9)" where the ratio is the reference's time over
// ours (above 1: faster than the reference).
// The JPEG XL stand-in: how soon a 12-megapixel cjxl -d 1 picture's DC pass is handed out (the
// viewer's first paint) beside the full decode alone, and where that time goes in libjxl: the DC
// event itself and the flush that renders it.
#include <benchmark/benchmark.h>
#include <jxl/decode.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench_support.h"
#include "decoders/heic.h"
#include "decoders/jpeg2000.h"
#include "decoders/jxl.h"

using namespace lumora;

namespace {

using Clock = std::chrono::steady_clock;

double secondsOf(const auto& run) {
    const auto start = Clock::now();
    run();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

using Decoder = bool (*)(ByteView, LoadedImage&, uint64_t);

// Best of three, for us and for the reference command, on the same file.
void compareWithReference(benchmark::State& state, const char* name, const std::vector<uint8_t>& bytes, Decoder decode,
                          const std::string& referenceCommand) {
    double ours = 1e9, reference = 1e9;
    for (auto _ : state) {
        for (int i = 0; i < 3; ++i) {
            ours = std::min(ours, secondsOf([&] {
                LoadedImage image;
                if (!decode(ByteView(bytes.data(), bytes.size()), image, kMaxFramePixels)) state.SkipWithError("decode failed");
                benchmark::DoNotOptimize(image.frames.data());
            }));
            reference = std::min(reference, secondsOf([&] {
                if (std::system(referenceCommand.c_str()) != 0) state.SkipWithError("reference decoder failed");
            }));
        }
    }
    state.counters["ours_ms"] = ours * 1000;
    state.counters["reference_ms"] = reference * 1000;
    std::printf("%s: %.2f x (goal >= 0.9)\n", name, reference / ours);
}

std::string benchFile(const std::string& name) { return std::string(LUMORA_BINARY_DIR) + "/bench-fixtures/" + name; }

void BM_Heic12MpVsHeifConvert(benchmark::State& state) {
    const auto& bytes = bench::fixture("big.heic", "pnmtopng $SRC_PPM > $OUT.png && heif-enc -q 80 $OUT.png -o $OUT >/dev/null");
    compareWithReference(state, "heic_12mp_vs_heif_convert", bytes, decodeHeic,
                         "heif-convert '" + benchFile("big.heic") + "' '" + benchFile("heif-out.png") + "' >/dev/null");
}
void BM_Jxl12MpVsDjxl(benchmark::State& state) {
    const auto& bytes = bench::fixture("big.jxl", "cjxl $SRC_PPM $OUT -d 1 -e 3 >/dev/null 2>&1");
    compareWithReference(state, "jxl_lossy_12mp_vs_djxl", bytes,
                         [](ByteView b, LoadedImage& image, uint64_t maxPixels) { return decodeJxl(b, image, maxPixels); },
                         "djxl '" + benchFile("big.jxl") + "' '" + benchFile("djxl-out.ppm") + "' >/dev/null 2>&1");
}
// The stand-in's time (from the start of the decode to the DC pass handed out) and the full
// decode's with and without it, best of three each; then libjxl alone on one thread, the file fed
// as the decoder does: the DC event, its flush at full size, the whole picture.
void BM_JxlDcStandInVsFullDecode(benchmark::State& state) {
    const auto& bytes = bench::fixture("big-d1.jxl", "cjxl $SRC_PPM $OUT -d 1 >/dev/null 2>&1");
    const ByteView file(bytes.data(), bytes.size());
    double alone = 1e9, standIn = 1e9, withStages = 1e9;
    for (auto _ : state) {
        for (int i = 0; i < 3; ++i) {
            alone = std::min(alone, secondsOf([&] {
                LoadedImage image;
                if (!decodeJxl(file, image)) state.SkipWithError("decode failed");
            }));
            Clock::time_point start = Clock::now(), dcAt{};
            JxlEarlyStages stages;
            stages.dc = [&dcAt](Frame&&, const LoadedImage&, int32_t, int32_t) { dcAt = Clock::now(); };
            withStages = std::min(withStages, secondsOf([&] {
                LoadedImage image;
                start = Clock::now();
                if (!decodeJxl(file, image, kMaxFramePixels, &stages) || dcAt == Clock::time_point{})
                    state.SkipWithError("no stand-in");
            }));
            standIn = std::min(standIn, std::chrono::duration<double>(dcAt - start).count());
        }
    }
    state.counters["stand_in_ms"] = standIn * 1000;
    state.counters["full_alone_ms"] = alone * 1000;
    std::printf("jxl_dc_stand_in / full decode alone: %.2f x (goal <= 0.3)\n", standIn / alone);
    std::printf("jxl_full_decode_with_stand_in / full decode alone: %.2f x\n", withStages / alone);

    // libjxl on the calling thread, fed 256 KiB at a time.
    double dcEvent = 0, flushed = 0, whole = 0;
    size_t givenAtDc = 0;
    std::vector<uint8_t> pixels;
    const auto start = Clock::now();
    const auto now = [&start] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    JxlDecoder* dec = JxlDecoderCreate(nullptr);
    JxlDecoderSubscribeEvents(dec, JXL_DEC_FULL_IMAGE | JXL_DEC_FRAME_PROGRESSION);
    JxlDecoderSetProgressiveDetail(dec, kDC);
    constexpr size_t kStep = 256 * 1024;
    size_t given = std::min(bytes.size(), kStep);
    JxlDecoderSetInput(dec, bytes.data(), given);
    const JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    for (JxlDecoderStatus status; (status = JxlDecoderProcessInput(dec)) != JXL_DEC_SUCCESS && status != JXL_DEC_ERROR;) {
        if (status == JXL_DEC_NEED_MORE_INPUT) {
            if (given == bytes.size()) break;
            const size_t from = given - JxlDecoderReleaseInput(dec);
            given = std::min(bytes.size(), given + kStep);
            JxlDecoderSetInput(dec, bytes.data() + from, given - from);
            if (given == bytes.size()) JxlDecoderCloseInput(dec);
        } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            size_t size = 0;
            JxlDecoderImageOutBufferSize(dec, &format, &size);
            pixels.resize(size);
            JxlDecoderSetImageOutBuffer(dec, &format, pixels.data(), size);
        } else if (status == JXL_DEC_FRAME_PROGRESSION) {
            dcEvent = now();
            givenAtDc = given;
            JxlDecoderFlushImage(dec);
            flushed = now();
        } else if (status == JXL_DEC_FULL_IMAGE) {
            whole = now();
        }
    }
    JxlDecoderDestroy(dec);
    std::printf("libjxl on one thread: DC event %.0f ms (after %zu of %zu bytes), its flush %.0f ms, whole picture %.0f ms\n",
                dcEvent * 1000, givenAtDc, bytes.size(), (flushed - dcEvent) * 1000, whole * 1000);
}
void BM_Jpeg2000Lossy12MpVsOpjDecompress(benchmark::State& state) {
    const auto& bytes = bench::fixture("big.jp2", "opj_compress -i $SRC_PPM -r 20 -o $OUT >/dev/null 2>&1");
    const std::string threads = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
    compareWithReference(state, "jpeg2000_lossy_12mp_vs_opj_decompress", bytes, decodeJpeg2000,
                         "opj_decompress -threads " + threads + " -i '" + benchFile("big.jp2") + "' -o '" +
                             benchFile("opj-out.ppm") + "' >/dev/null 2>&1");
}

}  // namespace

BENCHMARK(BM_Heic12MpVsHeifConvert)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Jxl12MpVsDjxl)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JxlDcStandInVsFullDecode)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Jpeg2000Lossy12MpVsOpjDecompress)->Iterations(1)->Unit(benchmark::kMillisecond);
