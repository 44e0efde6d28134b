// Opening a 16-bit CMYK PSB of 12 megapixels (4000 x 3000, PackBits, as ImageMagick writes it) as
// whole processes: the command-line tool decoding it and writing the picture as PAM, against
// ImageMagick's own PSD reader doing the same job on the same file in the same run (its
// flattened picture only, turned into sRGB). Times are wall-clock: both run as child processes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_support.h"

namespace {

namespace fs = std::filesystem;

struct Files {
    std::string document, ours, theirs, tool;
    Files() {
        lumora::bench::fixture("cmyk16.psb", "convert \"$SRC_PPM\" -colorspace CMYK -depth 16 -compress RLE psb:\"$OUT\"");
        const fs::path dir = fs::path(LUMORA_BINARY_DIR) / "bench-fixtures";
        document = (dir / "cmyk16.psb").string();
        ours = (dir / "cmyk16-ours.pam").string();
        theirs = (dir / "cmyk16-theirs.pam").string();
        tool = (fs::path(LUMORA_BINARY_DIR) / "bin" / "lumora").string();
    }
};

const Files& files() {
    static const Files f;
    return f;
}

void runOrSkip(benchmark::State& state, const std::string& command, const char* failure) {
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError(failure);
            break;
        }
    }
}

void BM_LumoraOpenCmyk16Psb(benchmark::State& state) {
    const Files& f = files();
    runOrSkip(state, "'" + f.tool + "' convert '" + f.document + "' '" + f.ours + "'", "lumora convert failed");
}
BENCHMARK(BM_LumoraOpenCmyk16Psb)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImageMagickOpenCmyk16Psb(benchmark::State& state) {
    const Files& f = files();
    runOrSkip(state, "convert '" + f.document + "[0]' -colorspace sRGB -depth 8 pam:'" + f.theirs + "'",
              "ImageMagick's convert failed");
}
BENCHMARK(BM_ImageMagickOpenCmyk16Psb)->Unit(benchmark::kMillisecond)->UseRealTime();

const bool kPsbGoal = lumora::bench::ratioGoal("16-bit CMYK PSB of 12 MP against ImageMagick's PSD reader",
                                               "BM_LumoraOpenCmyk16Psb/real_time",
                                               "BM_ImageMagickOpenCmyk16Psb/real_time", 1.5, true);

}  // namespace
