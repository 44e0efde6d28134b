// A 200-frame 1920 x 1080 animated PNG (Pillow writes it at run time: a gradient with a bright
// block that moves, 40 ms a frame, as a screen recording or a long sticker would be): the decode
// time per frame against the frame's delay (the animation keeps up with its own rate when each
// frame decodes in less than its delay), and what the load holds by the budget's count against
// the budget (a frame that would pass the budget ends the animation there: on a machine whose
// budget holds all 200 frames, all are kept).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "bench_support.h"
#include "core/memory_budget.h"
#include "decoders/apng.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 200;
constexpr int kDelayMs = 40;

const std::vector<uint8_t>& animation() {
    static const std::vector<uint8_t> bytes = [] {
        const fs::path dir = fs::path(LUMORA_BINARY_DIR) / "bench-fixtures";
        fs::create_directories(dir);
        const fs::path file = dir / "apng-200x1080p.png";
        if (!fs::exists(file)) {
            const std::string script =
                "from PIL import Image\n"
                "import sys\n"
                "w, h = 1920, 1080\n"
                "base = Image.linear_gradient('L').resize((w, h)).convert('RGB')\n"
                "frames = []\n"
                "for i in range(" + std::to_string(kFrames) + "):\n"
                "    f = base.copy()\n"
                "    x = (i * 37) % (w - 200)\n"
                "    f.paste((250, 200 - i % 150, 40), (x, 100 + i % 700, x + 200, 300 + i % 700))\n"
                "    frames.append(f)\n"
                "frames[0].save(sys.argv[1], save_all=True, append_images=frames[1:], duration=" +
                std::to_string(kDelayMs) + ", loop=0)\n";
            const fs::path py = dir / "make-apng.py";
            FILE* out = std::fopen(py.c_str(), "w");
            if (out) {
                std::fputs(script.c_str(), out);
                std::fclose(out);
            }
            const std::string command = "/usr/bin/python3 '" + py.string() + "' '" + file.string() + "'";
            if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cannot make %s\n", file.c_str());
        }
        std::ifstream in(file, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    return bytes;
}

void BM_Apng200FramesOf1080p(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = animation();
    size_t frames = 0;
    bool incomplete = false;
    uint64_t held = 0, budget = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        lumora::LoadBudget load;
        lumora::LoadedImage image;
        if (!lumora::decodeApng(lumora::ByteView(bytes), image)) state.SkipWithError("the animation did not decode");
        frames = image.frames.size();
        incomplete = image.incomplete;
        held = load.committed();
        budget = load.limit();
        benchmark::DoNotOptimize(image.frames.data());
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["held_MiB"] = static_cast<double>(held) / (1024.0 * 1024.0);
    state.counters["budget_MiB"] = static_cast<double>(budget) / (1024.0 * 1024.0);
    std::printf("APNG 200 x 1080p: %zu of %d frames kept%s, %.0f MiB held of a %.0f MiB budget (goal: all, within it)\n",
                frames, kFrames,
                incomplete ? " (ended at the budget)" : "", static_cast<double>(held) / (1024.0 * 1024.0),
                static_cast<double>(budget) / (1024.0 * 1024.0));
    if (frames > 0) {
        const double perFrameMs = seconds * 1000.0 / static_cast<double>(frames);
        std::printf("APNG decode per frame / its delay: %.2f x (goal <= 1.00) [%.1f ms a frame, %d ms delay]\n",
                    perFrameMs / kDelayMs, perFrameMs, kDelayMs);
    }
}
BENCHMARK(BM_Apng200FramesOf1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
