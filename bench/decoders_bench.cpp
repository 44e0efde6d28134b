// Built-in decoders in output megabytes per second on 4000 x 3000 pictures, beside a memcpy of
// the same output size (the floor every decoder pays to fill its frame).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#include <qoi.h>

#include "bench_support.h"
#include "decoders/ilbm.h"
#include "decoders/netpbm.h"
#include "decoders/pcx.h"
#include "decoders/sgi.h"
#include "decoders/qoi_decoder.h"
#include "decoders/small_raster.h"
#include "decoders/xbm.h"
#include "decoders/xpm.h"

using namespace lumora;

namespace {

// Times each decoder on a fixture file and reports its speed as decoded output. Most benchmarks
// name a fixture and the netpbm command that makes it, then pass decoder and bytes to runDecoder;
// the fixture is fetched before the timing loop starts. Rates count 4 bytes per output pixel, not
// file size, so formats of very different compression stay comparable: 4000 x 3000 x 4 =
// 48,000,000 bytes per iteration. The ratio goals refer to benchmarks by name, tying those strings
// to the registrations at the end.
constexpr size_t kOutputBytes = 4000ull * 3000 * 4;

// The Frame is created inside the loop, so allocating and releasing its pixels counts towards
// every iteration, as it does in the memcpy reference. DoNotOptimize keeps the compiler from
// dropping a result nobody reads. The rate assumes a 4000 x 3000 picture; a fixture of another
// size needs its own byte count.
void runDecoder(benchmark::State& state, const DecodeFn& decode, const std::vector<uint8_t>& bytes) {
    for (auto _ : state) {
        Frame frame;
        if (!decode(ByteView(bytes.data(), bytes.size()), frame)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(frame.pixels.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kOutputBytes);
}

void BM_MemcpyReference(benchmark::State& state) {
    // Allocated and filled once, outside the loop, so only the destination's cost is timed.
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
// The reference decoder (Debian's libqoi-dev) on the same file, into its own RGBA buffer.
void BM_QoiReference(benchmark::State& state) {
    const auto& bytes = bench::fixture("big.qoi", "pamtoqoi $SRC_PAM > $OUT");
    for (auto _ : state) {
        qoi_desc desc;
        // The 4 asks for RGBA whatever channel count the file header gives, so the output size
        // matches kOutputBytes.
        void* pixels = qoi_decode(bytes.data(), static_cast<int>(bytes.size()), &desc, 4);
        if (!pixels) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(pixels);
        // qoi_decode hands over a malloc'ed buffer. Releasing it in each iteration mirrors the
        // Frame that runDecoder destroys each time round.
        std::free(pixels);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kOutputBytes);
}
// Initialising a namespace-scope constant makes this call run before main. The strings are the
// names BENCHMARK registers, so renaming either function means changing them here too. A limit of
// 1.0 is parity.
const bool kQoiGoal = bench::ratioGoal("QOI decoding against the reference qoi.h", "BM_Qoi", "BM_QoiReference", 1.0);

void BM_SunRasterRle(benchmark::State& state) {
    runDecoder(state, decodeSunRaster, bench::fixture("big.ras", "pnmtorast -rle $SRC_PPM > $OUT"));
}
// One bit becomes four bytes: a row of 4000 pixels is 500 bytes in the file and 16,000 in the
// output, a 32-fold expansion.
void BM_Wbmp(benchmark::State& state) {
    runDecoder(state, decodeWbmp,
               bench::fixture("big.wbmp", "ppmtopgm $SRC_PPM | pamthreshold -simple | pamtopnm | pbmtowbmp > $OUT"));
}
void BM_Pcx24(benchmark::State& state) {
    runDecoder(state, decodePcx, bench::fixture("big24.pcx", "ppmtopcx -24bit $SRC_PPM > $OUT"));
}
// An 8-bit PCX holds at most 256 colours, so the picture is quantised first.
void BM_Pcx8(benchmark::State& state) {
    runDecoder(state, decodePcx, bench::fixture("big8.pcx", "pnmquant 256 $SRC_PPM | ppmtopcx -8bit > $OUT"));
}
void BM_SgiRle(benchmark::State& state) {
    runDecoder(state, decodeSgi, bench::fixture("big.sgi", "pnmtosgi -rle $SRC_PPM > $OUT"));
}
void BM_NetpbmPpm(benchmark::State& state) {
    runDecoder(state, decodeNetpbm, bench::fixture("big.ppm", "cp $SRC_PPM $OUT"));
}
// A maxval of 65535 needs two bytes per sample, so this covers the 16-bit path.
void BM_NetpbmPam16(benchmark::State& state) {
    runDecoder(state, decodeNetpbm, bench::fixture("big16.pam", "pamdepth 65535 $SRC_PAM > $OUT"));
}
// Plain PGM stores samples as decimal text, so number parsing is part of the cost here.
void BM_NetpbmPlainPgm(benchmark::State& state) {
    runDecoder(state, decodeNetpbm, bench::fixture("plain.pgm", "ppmtopgm $SRC_PPM | pnmtopnm -plain > $OUT"));
}
void BM_IlbmByteRun1(benchmark::State& state) {
    bool transparent = false;
    // Binds decodeIlbm's third argument to give the two-argument shape runDecoder calls. The flag
    // is captured by reference, so it must outlive that call; its value is not used.
    const DecodeFn ilbm = [&transparent](ByteView b, Frame& f) { return decodeIlbm(b, f, transparent); };
    runDecoder(state, ilbm, bench::fixture("big.iff", "pnmquant 256 $SRC_PPM | ppmtoilbm -compress > $OUT"));
}
// HAM pixels can modify the colour of the pixel to their left, so this exercises a dependency
// along the row that plain palette lookup lacks.
void BM_IlbmHam8(benchmark::State& state) {
    bool transparent = false;
    const DecodeFn ilbm = [&transparent](ByteView b, Frame& f) { return decodeIlbm(b, f, transparent); };
    runDecoder(state, ilbm, bench::fixture("big.ham8", "ppmtoilbm -ham8 $SRC_PPM > $OUT"));
}
// Planar-to-chunky throughput as a ratio to the frame-filling memcpy above, against what the
// per-bit loop it replaced reached in the same kind of run (ByteRun1 3.67 x, HAM8 3.02 x the
// memcpy's CPU time): the goal is 2.5 times that speed.
const bool kIlbmGoal = bench::ratioGoal("ILBM ByteRun1 (8 planes) against the frame memcpy", "BM_IlbmByteRun1",
                                        "BM_MemcpyReference", 3.67 / 2.5);
// 3.02 / 2.5 is about 1.21 times the memcpy; the ByteRun1 goal works out at about 1.47.
const bool kHamGoal = bench::ratioGoal("ILBM HAM8 against the frame memcpy", "BM_IlbmHam8", "BM_MemcpyReference",
                                       3.02 / 2.5);

// -hexonly writes colours as hex numbers, which keeps colour-name lookup out of the measurement.
void BM_Xpm(benchmark::State& state) {
    runDecoder(state, decodeXpm, bench::fixture("big.xpm", "pnmquant 256 $SRC_PPM | ppmtoxpm -hexonly > $OUT"));
}
void BM_Xbm(benchmark::State& state) {
    runDecoder(state, decodeXbm,
               bench::fixture("big.xbm", "ppmtopgm $SRC_PPM | pamthreshold -simple | pamtopnm | pbmtoxbm > $OUT"));
}

// Has its own loop because runDecoder would credit 48,000,000 bytes per iteration, while this
// picture yields 576 x 720 x 4 = 1,658,880, about 29 times fewer.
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

// Unit changes only how times are printed. Modifiers such as UseRealTime add a suffix to the
// reported name, which would no longer equal the strings given to ratioGoal.
BENCHMARK(BM_MemcpyReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Qoi)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QoiReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SunRasterRle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Wbmp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MacPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pcx24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pcx8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SgiRle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NetpbmPpm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NetpbmPam16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NetpbmPlainPgm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IlbmByteRun1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IlbmHam8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Xpm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Xbm)->Unit(benchmark::kMillisecond);
