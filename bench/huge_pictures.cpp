// Opening pictures far larger than the memory budget (shrink-on-load): makes a 40000 x 25000
// picture at run time as JPEG (quality 90), PNG, tiled TIFF (LZW) and JPEG 2000 with libvips, then
// opens each in a process of its own as the viewer does (the staged load for a 1920 x 1080 view)
// and prints, beside the same run's references (vipsthumbnail to 1920 x 1080, and djpeg -scale
// 1/8 for the JPEG), the time to the first picture shown, the time to the reduced picture, and
// the process's peak memory against the budget, each ratio next to its goal.
//
//   huge_pictures_bench [--size WxH] [--dir FOLDER] [--keep] [--budget-mb N]
//
// (The process runs itself with --measure FILE for each picture.) The Windows build has only
// --measure, run under Wine by bench/run-huge-bench.sh, which makes the pictures and times the
// references on the Linux side.
#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <sys/stat.h>
#include <sys/statvfs.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory_budget.h"
#include "core/text.h"
#include "load/staged_load.h"

using namespace lumora;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The process's peak resident memory in MiB (Linux: VmHWM; Windows: the peak working set).
double peakResidentMiB() {
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return -1;
    return static_cast<double>(counters.PeakWorkingSetSize) / kMiB;
#else
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    double kib = -1;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::atof(line + 6);
    }
    std::fclose(f);
    return kib / 1024.0;
#endif
}

// One picture opened as the viewer opens it; prints "first=MS full=MS width=W height=H
// reduced=0|1 peak=MIB budget=MIB".
int measure(const std::string& file, int budgetMb) {
    if (budgetMb > 0) setMemoryBudgetFromSetting(budgetMb);
    StagedLoadRequest request;
    request.path = fromUtf8(file);
    request.viewWidth = 1920;
    request.viewHeight = 1080;
    const Clock::time_point start = Clock::now();
    double first = -1;
    LoadedImage image;
    std::wstring failure;
    const bool ok = loadImageStaged(
        request,
        [&](LoadPreview&&) {
            if (first < 0) first = msSince(start);
        },
        image, failure);
    const double full = msSince(start);
    if (!ok || image.frames.empty()) {
        std::printf("failed=%s\n", toUtf8(failure).c_str());
        return 1;
    }
    if (first < 0) first = full;
    std::printf("first=%.0f full=%.0f width=%d height=%d reduced=%d peak=%.0f budget=%llu\n", first, full,
                image.frames[0].width, image.frames[0].height, image.reducedToFit ? 1 : 0, peakResidentMiB(),
                static_cast<unsigned long long>(memoryBudgetBytes() / kMiB));
    return 0;
}

#ifndef _WIN32
// Wall time of a shell command in ms; negative when it fails.
double timeCommand(const std::string& command) {
    const Clock::time_point start = Clock::now();
    const int status = std::system(command.c_str());
    const double ms = msSince(start);
    return status == 0 ? ms : -1;
}

std::string runAndRead(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
    return out;
}

double field(const std::string& line, const char* name) {
    const std::string key = std::string(name) + "=";
    const size_t at = line.find(key);
    return at == std::string::npos ? -1 : std::atof(line.c_str() + at + key.size());
}

bool exists(const std::string& path) {
    struct stat s;
    return ::stat(path.c_str(), &s) == 0 && s.st_size > 0;
}

double fileMiB(const std::string& path) {
    struct stat s;
    return ::stat(path.c_str(), &s) == 0 ? static_cast<double>(s.st_size) / kMiB : 0;
}

#endif

}  // namespace

int main(int argc, char** argv) {
    // --measure FILE [BUDGET_MB]: one picture in this process, under the default budget or the one given.
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--measure") == 0)
        return measure(argv[2], argc == 4 ? std::atoi(argv[3]) : 0);
#ifdef _WIN32
    std::fprintf(stderr, "usage: huge_pictures_bench --measure FILE (bench/run-huge-bench.sh runs it)\n");
    return 2;
#else
    int width = 40000, height = 25000;
    std::string dir = "/tmp/lumora-huge-bench";
    bool keep = false;
    std::string budgetArg;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) std::sscanf(argv[++i], "%dx%d", &width, &height);
        else if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) dir = argv[++i];
        else if (std::strcmp(argv[i], "--keep") == 0) keep = true;
        else if (std::strcmp(argv[i], "--budget-mb") == 0 && i + 1 < argc) budgetArg = std::string(" ") + argv[++i];
    }
    std::system(("mkdir -p " + dir).c_str());
    struct statvfs fs;
    if (statvfs(dir.c_str(), &fs) == 0) {
        const double freeGiB = static_cast<double>(fs.f_bavail) * fs.f_frsize / (1024.0 * kMiB);
        std::printf("free disk in %s: %.1f GiB\n", dir.c_str(), freeGiB);
        if (freeGiB < 8) std::printf("(less than 8 GiB free: use --size for smaller pictures)\n");
    }
    std::printf("pictures: %d x %d (%.2f gigapixels)\n", width, height, double(width) * height / 1e9);
    const std::string size = std::to_string(width) + " " + std::to_string(height);
    // The source: three bands of gradients that wrap every 256 pixels (each row different, so
    // nothing is trivially flat, yet every format compresses it below the loader's 1 GiB file limit).
    const std::string source = dir + "/source.v";
    if (!exists(source)) {
        const std::string make =
            "cd " + dir + " && vips xyz xy.v " + size +
            " && vips extract_band xy.v x.v 0 && vips extract_band xy.v y.v 1"
            " && vips add x.v y.v xpy.v && vips linear xpy.v d.v 0.5 0"
            " && vips bandjoin 'x.v y.v d.v' j.v && vips cast j.v source.v uchar"
            " && rm -f xy.v x.v y.v xpy.v d.v j.v";
        const double ms = timeCommand(make);
        if (ms < 0) {
            std::printf("cannot make the source picture with vips\n");
            return 1;
        }
    }
    struct Format {
        const char* name;
        const char* file;
        std::string save;
    };
    const std::vector<Format> formats = {
        {"JPEG", "huge.jpg", "vips jpegsave source.v huge.jpg --Q 90"},
        {"PNG", "huge.png", "vips pngsave source.v huge.png --compression 1"},
        {"tiled TIFF (LZW)", "huge.tif", "vips tiffsave source.v huge.tif --tile --tile-width 256 --tile-height 256 --compression lzw"},
        {"JPEG 2000", "huge.jp2", "vips jp2ksave source.v huge.jp2 --tile-width 1024 --tile-height 1024"},
    };
    for (const Format& f : formats) {
        const std::string path = dir + "/" + f.file;
        if (!exists(path)) {
            const double ms = timeCommand("cd " + dir + " && " + f.save + " > /dev/null 2>&1");
            if (ms < 0) {
                std::printf("\n%s: cannot be made (%s)\n", f.name, f.save.c_str());
                continue;
            }
            std::printf("\n%s: made in %.0f ms, %.0f MiB\n", f.name, ms, fileMiB(path));
        } else {
            std::printf("\n%s: %.0f MiB\n", f.name, fileMiB(path));
        }
        const std::string line = runAndRead(std::string(argv[0]) + " --measure " + path + budgetArg);
        if (line.find("first=") == std::string::npos) {
            std::printf("  does not open: %s", line.c_str());
            continue;
        }
        const double first = field(line, "first"), full = field(line, "full"), peak = field(line, "peak");
        const double budget = field(line, "budget");
        std::printf("  shown: %.0f x %.0f%s\n", field(line, "width"), field(line, "height"),
                    field(line, "reduced") > 0 ? " (reduced to fit the memory limit)" : "");
        const double thumb = timeCommand("vipsthumbnail " + path + " -s 1920x1080 -o " + dir + "/thumb.jpg > /dev/null 2>&1");
        std::printf("  first paint: %.0f ms   (vipsthumbnail to 1920x1080: %.0f ms; ratio %.2f x, goal <= 1.5)\n", first,
                    thumb, thumb > 0 ? first / thumb : -1.0);
        std::printf("  reduced picture complete: %.0f ms\n", full);
        std::printf("  peak memory: %.0f MiB   (budget %.0f MiB; goal <= budget + 256 = %.0f MiB: %s)\n", peak, budget,
                    budget + 256, peak <= budget + 256 ? "met" : "missed");
        if (std::strcmp(f.file, "huge.jpg") == 0) {
            const double eighth = timeCommand("djpeg -scale 1/8 " + path + " > /dev/null");
            std::printf("  djpeg -scale 1/8: %.0f ms; first paint / djpeg = %.2f x\n", eighth,
                        eighth > 0 ? first / eighth : -1.0);
        }
        std::printf("  region at 100 %%: not measured (regions as you zoom are not built)\n");
    }
    if (!keep) std::system(("rm -rf " + dir).c_str());
    return 0;
#endif
}
