// 12-megapixel lossy WebP and AVIF decodes beside Debian's reference decoders on the same file,
// in one run: dwebp (multi-threaded, to PAM) and avifdec (two threads, to an uncompressed PNG).
// The reference figures include their program start and output writing, which is small beside
// the decode of a picture this size. Prints "name: ratio x (goal >= 0.9)" where the ratio is the
// reference's time over ours (above 1: faster than the reference).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_support.h"
#include "decoders/avif_decoder.h"
#include "decoders/webp.h"

using namespace lumora;

namespace {

using Clock = std::chrono::steady_clock;

double secondsOf(const auto& run) {
    const auto start = Clock::now();
    run();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Best of ten, alternating ours and the reference command on the same file (this machine is shared).
void compareWithReference(benchmark::State& state, const char* name, const std::vector<uint8_t>& bytes,
                          bool (*decode)(ByteView, LoadedImage&), const std::string& referenceCommand) {
    double ours = 1e9, reference = 1e9;
    for (auto _ : state) {
        for (int i = 0; i < 10; ++i) {
            ours = std::min(ours, secondsOf([&] {
                LoadedImage image;
                if (!decode(ByteView(bytes.data(), bytes.size()), image)) state.SkipWithError("decode failed");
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

void BM_WebpLossy12MpVsDwebp(benchmark::State& state) {
    const auto& bytes = bench::fixture("big.webp", "cwebp -quiet -q 80 $SRC_PPM -o $OUT");
    compareWithReference(state, "webp_lossy_12mp_vs_dwebp", bytes, decodeWebp,
                         "dwebp -quiet -mt -pam '" + benchFile("big.webp") + "' -o /dev/null");
}
void BM_Avif12MpVsAvifdec(benchmark::State& state) {
    const auto& bytes = bench::fixture("big.avif", "pnmtopng $SRC_PPM > $OUT.png && avifenc -s 8 -j 2 $OUT.png $OUT >/dev/null");
    const std::string out = benchFile("avifdec-out.png");
    compareWithReference(state, "avif_12mp_vs_avifdec", bytes, decodeAvif,
                         "avifdec -j 2 --png-compress 0 '" + benchFile("big.avif") + "' '" + out + "' >/dev/null");
}

}  // namespace

BENCHMARK(BM_WebpLossy12MpVsDwebp)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Avif12MpVsAvifdec)->Iterations(1)->Unit(benchmark::kMillisecond);
