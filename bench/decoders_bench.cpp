// Built-in decoders in output megabytes per second on 4000 x 3000 pictures, beside a memcpy of
// the same output size (the floor every decoder pays to fill its frame).
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench_support.h"
#include "decoders/small_raster.h"

using namespace lumora;

namespace {

constexpr size_t kOutputBytes = 4000ull * 3000 * 4;

void runDecoder(benchmark::State& state, const DecodeFn& decode, const std::vector<uint8_t>& bytes) {
    for (auto _ : state) {
        Frame frame;
        if (!decode(ByteView(bytes.data(), bytes.size()), frame)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(frame.pixels.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kOutputBytes);
}

void BM_MemcpyReference(benchmark::State& state) {
    std::vector<uint8_t> src(kOutputBytes, 1);
    for (auto _ : state) {
        std::vector<uint8_t> dst(kOutputBytes);  // a frame is allocated and zeroed too
        std::memcpy(dst.data(), src.data(), kOutputBytes);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kOutputBytes);
}

void BM_Qoi(benchmark::State& state) {
    runDecoder(state, decodeQoi, bench::fixture("big.qoi", "pamtoqoi $SRC_PAM > $OUT"));
}
void BM_SunRasterRle(benchmark::State& state) {
    runDecoder(state, decodeSunRaster, bench::fixture("big.ras", "pnmtorast -rle $SRC_PPM > $OUT"));
}
void BM_Wbmp(benchmark::State& state) {
    runDecoder(state, decodeWbmp,
               bench::fixture("big.wbmp", "ppmtopgm $SRC_PPM | pamthreshold -simple | pamtopnm | pbmtowbmp > $OUT"));
}
void BM_MacPaint(benchmark::State& state) {
    // MacPaint pictures are always 576 x 720.
    const auto& bytes = bench::fixture(
        "big.mac", "ppmtopgm $SRC_PPM | pamcut 0 0 576 720 | pamthreshold -simple | pamtopnm | pbmtomacp > $OUT");
    for (auto _ : state) {
        Frame frame;
        if (!decodeMacPaint(ByteView(bytes.data(), bytes.size()), frame)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(frame.pixels.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 576 * 720 * 4);
}

}  // namespace

BENCHMARK(BM_MemcpyReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Qoi)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SunRasterRle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Wbmp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MacPaint)->Unit(benchmark::kMillisecond);
