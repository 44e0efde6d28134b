// The colour engine on a 6000 x 4000 (24 MP) photograph carrying an Adobe RGB profile, against
// decoding the same PNG: the conversion may cost at most 0.3 x the decode. BM_ColourRatio times
// both in the same run and prints "colour conversion: R x (goal <= 0.3)".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "bench_support.h"
#include "colour/colour_engine.h"
#include "decoders/embedded_profile.h"
#include "decoders/stb.h"

using namespace lumora;

namespace {

const std::vector<uint8_t>& adobePng() {
    return bench::fixture("colour_adobe_24mp.png",
                          "convert \"$SRC_PPM\" -resize 6000x4000! -depth 8 "
                          "-profile /usr/share/color/icc/compatibleWithAdobeRGB1998.icc png24:\"$OUT\"");
}

bool decode(Frame& frame) {
    const std::vector<uint8_t>& png = adobePng();
    return decodeStbGeneral(png.data(), png.size(), frame);
}

void BM_DecodePng24MP(benchmark::State& state) {
    for (auto _ : state) {
        Frame frame;
        if (!decode(frame)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(frame.pixels.data());
    }
}
BENCHMARK(BM_DecodePng24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

// One converter per load: the transform is built inside the timing, as a load builds it.
void BM_ConvertAdobe24MP(benchmark::State& state) {
    Frame decoded;
    if (!decode(decoded)) return state.SkipWithError("decode failed");
    const std::vector<uint8_t> profile = pngIccProfile(ByteView(adobePng()));
    for (auto _ : state) {
        state.PauseTiming();
        Frame frame = decoded;
        state.ResumeTiming();
        ColourConverter converter;
        if (!converter.convertFrame(ByteView(profile), frame)) state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(frame.pixels.data());
    }
}
BENCHMARK(BM_ConvertAdobe24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

double seconds(const std::chrono::steady_clock::time_point& since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_ColourRatio(benchmark::State& state) {
    const std::vector<uint8_t> profile = pngIccProfile(ByteView(adobePng()));
    double decodeBest = 1e9, convertBest = 1e9;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            Frame frame;
            auto t0 = std::chrono::steady_clock::now();
            if (!decode(frame)) return state.SkipWithError("decode failed");
            decodeBest = std::min(decodeBest, seconds(t0));
            t0 = std::chrono::steady_clock::now();
            ColourConverter converter;
            if (!converter.convertFrame(ByteView(profile), frame)) return state.SkipWithError("conversion failed");
            convertBest = std::min(convertBest, seconds(t0));
        }
    }
    const double ratio = convertBest / decodeBest;
    state.counters["ratio"] = ratio;
    std::printf("colour conversion: %.3f x (goal <= 0.3)  [decode %.0f ms, convert %.0f ms]\n", ratio,
                decodeBest * 1000, convertBest * 1000);
}
BENCHMARK(BM_ColourRatio)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
