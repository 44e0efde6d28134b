// The full decode of 12-megapixel pictures on the machine's cores beside the same decode on one
// thread (DecodeThreads(1), as a thumbnail decodes), in one run: a grid AVIF (2 x 2 tiles, the
// layout phones use for HEIC, which heif-enc cannot write: libheif's tile threads), an AVIF
// still, an AVIF sequence (dav1d's own threads), JPEG XL (libjxl's runner) and JPEG 2000
// (OpenJPEG's threads). Wall time, best of three, the two alternating (this machine is shared).
// Prints "name: R x (goal <= 0.6)" where R is the time on every core over the time on one.
// libheif 1.15 lets dav1d choose its own threads for the AVIF stills and tiles, in both runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "bench_support.h"
#include "core/decode_threads.h"
#include "core/memory_budget.h"
#include "decoders/avif_decoder.h"
#include "decoders/avif_sequence.h"
#include "decoders/jpeg2000.h"
#include "decoders/jxl.h"

using namespace lumora;

namespace {

using Clock = std::chrono::steady_clock;
using Decoder = bool (*)(ByteView, LoadedImage&);

double secondsOf(const auto& run) {
    const auto start = Clock::now();
    run();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void compareThreads(benchmark::State& state, const char* name, const std::vector<uint8_t>& bytes, Decoder decode) {
    double every = 1e9, one = 1e9;
    const auto decodeOnce = [&] {
        LoadBudget budget;
        LoadedImage image;
        if (!decode(ByteView(bytes.data(), bytes.size()), image)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image.frames.data());
    };
    for (auto _ : state) {
        for (int i = 0; i < 3; ++i) {
            every = std::min(every, secondsOf(decodeOnce));
            DecodeThreads single(1);
            one = std::min(one, secondsOf(decodeOnce));
        }
    }
    state.counters["cores"] = machineDecodeThreads();
    state.counters["every_core_ms"] = every * 1000;
    state.counters["one_thread_ms"] = one * 1000;
    std::printf("%s: %.2f x (goal <= 0.6)\n", name, every / one);
}

bool decodeJxlPicture(ByteView bytes, LoadedImage& image) { return decodeJxl(bytes, image); }
bool decodeJpeg2000Picture(ByteView bytes, LoadedImage& image) { return decodeJpeg2000(bytes, image); }
bool decodeSequence(ByteView bytes, LoadedImage& image) { return decodeAvifSequence(bytes, image); }

void BM_GridAvif12MpThreads(benchmark::State& state) {
    const auto& bytes = bench::fixture("grid.avif", "pnmtopng $SRC_PPM > $OUT.png && avifenc -s 8 -j 2 --grid 2x2 $OUT.png $OUT >/dev/null");
    compareThreads(state, "grid_avif_12mp_every_core_vs_one", bytes, decodeAvif);
}
void BM_Avif12MpThreads(benchmark::State& state) {
    const auto& bytes = bench::fixture("big.avif", "pnmtopng $SRC_PPM > $OUT.png && avifenc -s 8 -j 2 $OUT.png $OUT >/dev/null");
    compareThreads(state, "avif_12mp_every_core_vs_one", bytes, decodeAvif);
}
void BM_AvifSequence12MpThreads(benchmark::State& state) {
    const auto& bytes = bench::fixture("sequence.avif",
                                       "pnmtopng $SRC_PPM > $OUT.png && pamflip -lr $SRC_PPM | pnmtopng > $OUT.2.png"
                                       " && avifenc -s 8 -j 2 $OUT.png $OUT.2.png $OUT >/dev/null");
    compareThreads(state, "avif_sequence_12mp_every_core_vs_one", bytes, decodeSequence);
}
void BM_Jxl12MpThreads(benchmark::State& state) {
    const auto& bytes = bench::fixture("big.jxl", "cjxl $SRC_PPM $OUT -d 1 -e 3 >/dev/null 2>&1");
    compareThreads(state, "jxl_12mp_every_core_vs_one", bytes, decodeJxlPicture);
}
void BM_Jpeg200012MpThreads(benchmark::State& state) {
    const auto& bytes = bench::fixture("big.jp2", "opj_compress -i $SRC_PPM -r 20 -o $OUT >/dev/null 2>&1");
    compareThreads(state, "jpeg2000_12mp_every_core_vs_one", bytes, decodeJpeg2000Picture);
}

}  // namespace

BENCHMARK(BM_GridAvif12MpThreads)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Avif12MpThreads)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AvifSequence12MpThreads)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Jxl12MpThreads)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Jpeg200012MpThreads)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
