// Camera RAW development of a 12-megapixel DNG (written by the tests' DNG writer) beside LibRaw's
// own dcraw_emu doing the same work on the same file in the same run: camera white balance, sRGB,
// 8 bits, at half size (-h) and at full size. Ours develops from the bytes in memory into the
// viewer's frame; dcraw_emu's figure includes its program start, its reading of the file and its
// writing of the PPM. Best of three each, wall clock (LibRaw's stages may use several threads).
// Prints "RAW development (half | full size) against dcraw_emu: R x (goal <= 1.1)".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/memory_budget.h"
#include "decoders/raw_libraw.h"
#include "dng_writer.h"

using namespace lumora;

namespace {

using Clock = std::chrono::steady_clock;

std::string benchFile(const std::string& name) { return std::string(LUMORA_BINARY_DIR) + "/bench-fixtures/" + name; }

const std::vector<uint8_t>& dngFixture() {
    static const std::vector<uint8_t> bytes = [] {
        test::DngPicture spec;
        spec.width = 4000;
        spec.height = 3000;
        spec.orientation = 1;
        std::vector<uint8_t> b = test::writeDng(spec);
        std::system(("mkdir -p '" + std::string(LUMORA_BINARY_DIR) + "/bench-fixtures'").c_str());
        if (FILE* f = std::fopen(benchFile("big.dng").c_str(), "wb")) {
            std::fwrite(b.data(), 1, b.size(), f);
            std::fclose(f);
        }
        return b;
    }();
    return bytes;
}

double secondsOf(const auto& run) {
    const auto start = Clock::now();
    run();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void compareWithDcrawEmu(benchmark::State& state, bool halfSize) {
    if (!rawDevelopAvailable()) {
        state.SkipWithError("built without LibRaw");
        return;
    }
    const std::vector<uint8_t>& bytes = dngFixture();
    const std::string command = "cd '" + std::string(LUMORA_BINARY_DIR) + "/bench-fixtures' && dcraw_emu -w " +
                                (halfSize ? "-h " : "") + "big.dng >/dev/null 2>&1";
    double ours = 1e9, reference = 1e9;
    for (auto _ : state) {
        for (int i = 0; i < 3; ++i) {
            ours = std::min(ours, secondsOf([&] {
                LoadBudget budget;
                LoadedImage image;
                std::wstring failure;
                RawDevelopOptions options;
                options.halfSize = halfSize;
                if (!developRaw(ByteView(bytes), options, image, failure)) state.SkipWithError("development failed");
                benchmark::DoNotOptimize(image.frames.data());
            }));
            reference = std::min(reference, secondsOf([&] {
                if (std::system(command.c_str()) != 0) state.SkipWithError("dcraw_emu failed (is libraw-bin installed?)");
            }));
        }
    }
    state.counters["ours_ms"] = ours * 1000;
    state.counters["dcraw_emu_ms"] = reference * 1000;
    std::printf("RAW development (%s) against dcraw_emu: %.2f x (goal <= 1.1)  [ours %.0f ms, dcraw_emu %.0f ms]\n",
                halfSize ? "half size" : "full size", ours / reference, ours * 1000, reference * 1000);
}

void BM_RawHalfSize12MpVsDcrawEmu(benchmark::State& state) { compareWithDcrawEmu(state, true); }
void BM_RawFullSize12MpVsDcrawEmu(benchmark::State& state) { compareWithDcrawEmu(state, false); }

}  // namespace

BENCHMARK(BM_RawHalfSize12MpVsDcrawEmu)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawFullSize12MpVsDcrawEmu)->Iterations(1)->Unit(benchmark::kMillisecond);
