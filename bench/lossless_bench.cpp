// Lossless quarter turn of a 6000 x 4000 JPEG (4:2:0, quality 90), file to file, against jpegtran
// doing the same job on the same file in the same run. Times are wall-clock: jpegtran runs as a
// child process, so its time includes starting it (a few milliseconds).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <jpeglib.h>

#include "core/text.h"
#include "core/view_transform.h"
#include "save/lossless_jpeg.h"

namespace {

namespace fs = std::filesystem;

// Encodes one synthetic JPEG, stores it in a temporary folder of this process and times a
// clockwise quarter turn of it in three ways. Two benchmarks go from file to file, one through the
// library and one through jpegtran; the third works on the same bytes in memory. All share the
// picture through files(), which builds it on first use. Rates are based on the compressed source
// size.
constexpr int kWidth = 6000;
// Both sides are multiples of the 16-pixel block unit of 4:2:0 (375 x 250 units), so no partial
// blocks at the edges complicate the lossless turn.
constexpr int kHeight = 4000;

// A photograph-like test picture: smooth gradients, rings and a little noise, so the coefficients
// are neither all zero nor pure noise.
std::vector<uint8_t> makeJpeg() {
    std::vector<uint8_t> row(static_cast<size_t>(kWidth) * 3);
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    // The error manager must be in place before jpeg_create_compress, which may already report
    // through it. The standard one prints a message and exits the process on a fatal error.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Starting from a null buffer and size 0 makes libjpeg allocate and grow the memory itself;
    // the caller must free it.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = kWidth;
    cinfo.image_height = kHeight;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set first. They also choose 4:2:0 sampling
    // and reset the quantisation tables, so the quality call has to follow.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // A fixed seed gives the same picture in every run.
    uint32_t noise = 12345;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            noise = noise * 1664525u + 1013904223u;
            // The top four bits give 0 to 15, shifted to -8 to 7; the low bits of such a generator
            // repeat too quickly to serve as noise.
            const int n = static_cast<int>(noise >> 28) - 8;
            const int dx = x - kWidth / 2, dy = y - kHeight / 3;
            // Squared distance in steps of 1024, wrapped at 256: the value climbs to 255 and drops
            // to 0 at radius 512, then again at ever closer radii. The largest sum is about 16
            // million, well within int.
            const int ring = ((dx * dx + dy * dy) >> 10) & 0xFF;
            uint8_t* p = row.data() + static_cast<size_t>(x) * 3;
            p[0] = static_cast<uint8_t>(std::clamp(x * 255 / kWidth + n, 0, 255));
            p[1] = static_cast<uint8_t>(std::clamp(ring + n, 0, 255));
            p[2] = static_cast<uint8_t>(std::clamp(y * 255 / kHeight + n, 0, 255));
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    // Only after this call do buffer and size describe the complete file, so the copy must come
    // later.
    jpeg_finish_compress(&cinfo);
    std::vector<uint8_t> out(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    // jpeg_destroy_compress does not release the memory destination's buffer.
    std::free(buffer);
    return out;
}

struct Files {
    fs::path folder;
    std::string source, ours, theirs;
    std::vector<uint8_t> bytes;

    Files() {
        // The process id keeps simultaneous runs out of each other's folders.
        folder = fs::temp_directory_path() / ("lumora-bench-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        source = (folder / "big.jpg").string();
        ours = (folder / "ours.jpg").string();
        theirs = (folder / "theirs.jpg").string();
        bytes = makeJpeg();
        std::wstring error;
        lumora::writeViaTemporary(lumora::fromUtf8(source), bytes, error);
    }
    ~Files() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

// The benchmarks call this before their loops, so encoding the picture is never timed. The static
// is destroyed at normal exit, which deletes the folder.
Files& files() {
    static Files f;
    return f;
}

void BM_LumoraRotateRight(benchmark::State& state) {
    Files& f = files();
    const std::wstring source = lumora::fromUtf8(f.source), target = lumora::fromUtf8(f.ours);
    for (auto _ : state) {
        std::wstring error;
        lumora::JpegEdgeInfo edge;
        if (!lumora::rewriteJpegLossless(source, target, lumora::transformTables().rotateRight, false, &edge, error)) {
            state.SkipWithError(lumora::toUtf8(error).c_str());
            // A range-based benchmark loop goes on after SkipWithError unless it is left
            // explicitly.
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.bytes.size()));
}
BENCHMARK(BM_LumoraRotateRight)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JpegtranRotateRight(benchmark::State& state) {
    Files& f = files();
    // -copy all keeps the extra markers, and the quotes let the paths contain spaces.
    const std::string command = "jpegtran -rotate 90 -copy all -outfile '" + f.theirs + "' '" + f.source + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("jpegtran failed (is libjpeg-turbo-progs installed?)");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.bytes.size()));
}
// Real time is essential here: the work happens in a child process, whose CPU time the benchmark's
// own process clock does not include.
BENCHMARK(BM_JpegtranRotateRight)->Unit(benchmark::kMillisecond)->UseRealTime();

// The coefficient transform alone, bytes in memory to bytes in memory.
void BM_TransformJpegBytesRotate90(benchmark::State& state) {
    Files& f = files();
    for (auto _ : state) {
        lumora::JpegEdgeInfo edge;
        // Starts empty in each iteration, so growing the output is part of the measured time.
        std::vector<uint8_t> output;
        std::wstring error;
        if (!lumora::transformJpegBytes(f.bytes.data(), f.bytes.size(), lumora::kJxformRot90, false, false, edge,
                                        output, error)) {
            state.SkipWithError(lumora::toUtf8(error).c_str());
            break;
        }
        benchmark::DoNotOptimize(output.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.bytes.size()));
}
BENCHMARK(BM_TransformJpegBytesRotate90)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
