// 12-megapixel HEIC, JPEG XL and JPEG 2000 decodes beside Debian's reference decoders on the
// same file, in one run: heif-convert (to PNG, its only lossless output), djxl (to PPM) and
// opj_decompress (to PPM, with as many threads as cores). The reference figures include their
// program start and output writing. Prints "name: ratio x (goal >= 0.9)" where the ratio is the reference's time over
// ours (above 1: faster than the reference).
#include <benchmark/benchmark.h>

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
BENCHMARK(BM_Jpeg2000Lossy12MpVsOpjDecompress)->Iterations(1)->Unit(benchmark::kMillisecond);
