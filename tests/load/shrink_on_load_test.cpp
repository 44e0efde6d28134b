// Shrink-on-load: pictures whose full frame does not fit a small memory budget open reduced, each
// route against an independent reference of the same reduction (libjpeg-turbo's djpeg at the DCT
// scale, ImageMagick's -scale for the area average (an exact one: netpbm's pamscale is not, on
// fine detail), opj_decompress -r for JPEG 2000's levels, dwebp -resize for libwebp's scaled
// decode), with the heap's peak during the load and the budget's
// own high-water mark kept within the budget; and a load that must be full size still refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "core/load_context.h"
#include "core/memory_budget.h"
#include "load/dispatcher.h"
#include "load/jpeg_turbo.h"
#include "load/shrink_on_load.h"
#include "load/staged_load.h"
#include "test_support.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocation hooks (compiler-rt's allocator interface).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                        void (*free_hook)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
#define LUMORA_HEAP_HOOKS 1
#else
#define LUMORA_HEAP_HOOKS 0
#endif

using namespace lumora;
using namespace lumora::test;

namespace {

// The heap in use and its peak, from the sanitizer's allocation hooks (all threads).
std::atomic<int64_t> g_heapNow{0};
std::atomic<int64_t> g_heapPeak{0};

#if LUMORA_HEAP_HOOKS
void onMalloc(const volatile void*, size_t size) {
    const int64_t now = g_heapNow.fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size);
    int64_t peak = g_heapPeak.load();
    while (now > peak && !g_heapPeak.compare_exchange_weak(peak, now)) {
    }
}
void onFree(const volatile void* p) {
    if (p) g_heapNow.fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(p)));
}
#endif

// The heap's growth over a scope, at its highest.
class HeapPeak {
public:
    HeapPeak() {
#if LUMORA_HEAP_HOOKS
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
        (void)installed;
#endif
        start_ = g_heapNow.load();
        g_heapPeak.store(start_);
    }
    static bool measured() { return LUMORA_HEAP_HOOKS_ON; }
    int64_t growth() const { return g_heapPeak.load() - start_; }

private:
#if LUMORA_HEAP_HOOKS
    static constexpr bool LUMORA_HEAP_HOOKS_ON = true;
#else
    static constexpr bool LUMORA_HEAP_HOOKS_ON = false;
#endif
    int64_t start_ = 0;
};

struct BudgetSetting {
    explicit BudgetSetting(uint64_t bytes) { setMemoryBudgetBytes(bytes); }
    ~BudgetSetting() { setMemoryBudgetBytes(0); }
};

constexpr uint64_t kSmallBudget = 64 * kMiB;
constexpr int kSide = 8000;

// An 8000 x 8000 picture with gradients and fine detail (a hash every 3 pixels), written as PPM
// and saved by the reference tools in every format the test opens.
struct Pictures {
    TempDir dir;
    bool made = false;
    std::string file(const std::string& name) const { return dir.file(name); }
    Pictures() {
        const std::string ppm = dir.file("source.ppm");
        FILE* out = std::fopen(ppm.c_str(), "wb");
        if (!out) return;
        std::fprintf(out, "P6\n%d %d\n255\n", kSide, kSide);
        std::vector<uint8_t> row(static_cast<size_t>(kSide) * 3);
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) {
                uint32_t h = static_cast<uint32_t>(x / 3) * 73856093u ^ static_cast<uint32_t>(y / 3) * 19349663u;
                h ^= h >> 13;
                h *= 0x5bd1e995u;
                row[x * 3] = static_cast<uint8_t>(x * 255 / kSide);
                row[x * 3 + 1] = static_cast<uint8_t>((y * 255 / kSide + (h & 63)) & 255);
                row[x * 3 + 2] = static_cast<uint8_t>(h >> 24);
            }
            std::fwrite(row.data(), 1, row.size(), out);
        }
        std::fclose(out);
        made = run("cd " + dir.path() +
                   " && cjpeg -quality 90 source.ppm > big.jpg"
                   " && vips pngsave source.ppm big.png --compression 1"
                   " && vips tiffsave source.ppm tiled.tif --tile --tile-width 256 --tile-height 256 --compression lzw"
                   " && vips tiffsave source.ppm striped.tif --compression deflate"
                   " && cwebp -quiet -m 0 -q 80 source.ppm -o big.webp"
                   " && vips jp2ksave source.ppm big.jp2 --tile-width 1024 --tile-height 1024"
                   // A picture too large for the budget even at 1/8: 8-pixel blocks of noise, grey.
                   " && vips gaussnoise noise.v 3000 2000 --mean 128 --sigma 50"
                   " && vips cast noise.v noise8.v uchar"
                   " && vips resize noise8.v huge.jpg[Q=90] 8 --kernel nearest") == 0;
        std::remove(ppm.c_str());
    }
};

const Pictures& pictures() {
    static const Pictures shared;
    return shared;
}

bool haveTools() {
    for (const char* tool : {"cjpeg", "djpeg", "vips", "cwebp", "dwebp", "opj_decompress", "convert", "pngtopam",
                             "tifftopnm"}) {
        if (!haveTool(tool)) return false;
    }
    return true;
}

// The largest difference of any channel between the frame and the reference (same size).
int largestDifference(const Frame& frame, const Rgba& reference) {
    const Rgba shown = frameToRgba(frame);
    if (shown.width != reference.width || shown.height != reference.height) return 256;
    int worst = 0;
    for (size_t i = 0; i < shown.pixels.size(); ++i)
        worst = std::max(worst, std::abs(int(shown.pixels[i]) - int(reference.pixels[i])));
    return worst;
}

// The picture on standard input (any netpbm format) area-averaged to the frame's size.
std::string areaAverageTo(const Frame& f) {
    return "convert pnm:- -scale '" + std::to_string(f.width) + "x" + std::to_string(f.height) + "!' -depth 8 ppm:-";
}

// The DCT scale M (of M/8) at which libjpeg makes a picture of the frame's width from `width`;
// 0 when none does.
int dctScaleOf(int32_t width, int32_t height, const Frame& f) {
    for (int m = 1; m <= 8; ++m) {
        int32_t w = 0, h = 0;
        jpegScaledSize(width, height, m, w, h);
        if (w == f.width && h == f.height) return m;
    }
    return 0;
}

struct Loaded {
    LoadedImage image;
    std::wstring failure;
    bool ok = false;
    int64_t heapGrowth = 0;
    uint64_t budgetPeak = 0;
};

Loaded loadWithin(const std::string& path, uint64_t budget, bool staged) {
    const BudgetSetting setting(budget);
    Loaded l;
    resetProcessPeakCommittedBytes();
    const HeapPeak heap;
    if (staged) {
        StagedLoadRequest request;
        request.path = widePath(path);
        request.viewWidth = 1280;
        request.viewHeight = 800;
        int previews = 0;
        l.ok = loadImageStaged(request, [&previews](LoadPreview&&) { ++previews; }, l.image, l.failure);
    } else {
        l.ok = loadImage(widePath(path), true, l.image, l.failure);
    }
    l.heapGrowth = heap.growth();
    l.budgetPeak = processPeakCommittedBytes();
    return l;
}

}  // namespace

// Each route reduces an 8000 x 8000 picture (256 MB at full size) to fit 64 MiB, equal within one
// level to the reference of the reduction it makes, its real size kept, the memory held within
// the budget beside the file's own bytes (which the loader reads whole).
TEST(ShrinkOnLoad, EachRouteReducesToFitAndMatchesItsReference) {
    if (!haveTools()) GTEST_SKIP() << "reference tools missing";
    const Pictures& p = pictures();
    ASSERT_TRUE(p.made);
    enum class Reference { DctScale, AreaAverage, Jpeg2000Level, WebpResize };
    const struct {
        const char* file;
        bool staged;
        Reference reference;
        const char* toPam;  // the full picture as PAM, for the area average
    } cases[] = {
        {"big.jpg", true, Reference::DctScale, nullptr},
        {"big.jpg", false, Reference::DctScale, nullptr},
        {"big.png", false, Reference::AreaAverage, "pngtopam"},
        {"big.png", true, Reference::AreaAverage, "pngtopam"},
        {"tiled.tif", false, Reference::AreaAverage, "tifftopnm"},
        {"striped.tif", true, Reference::AreaAverage, "tifftopnm"},
        {"big.jp2", false, Reference::Jpeg2000Level, nullptr},
        {"big.webp", false, Reference::WebpResize, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.staged ? " (staged)" : ""));
        const std::string path = p.file(c.file);
        const Loaded l = loadWithin(path, kSmallBudget, c.staged);
        ASSERT_TRUE(l.ok) << std::string(l.failure.begin(), l.failure.end());
        ASSERT_EQ(l.image.frames.size(), 1u);
        const Frame& f = l.image.frames.front();
        EXPECT_TRUE(l.image.reducedToFit);
        EXPECT_EQ(l.image.fullWidth, kSide);
        EXPECT_EQ(l.image.fullHeight, kSide);
        EXPECT_LT(f.width, kSide);
        EXPECT_LE(uint64_t(f.width) * f.height * 4, kSmallBudget);
        // Memory: the budget's own mark, and the heap beside the file's bytes.
        EXPECT_LE(l.budgetPeak, kSmallBudget);
        EXPECT_GE(l.budgetPeak, uint64_t(f.width) * f.height * 4);
        const int64_t fileBytes = static_cast<int64_t>(readBytes(path).size());
        if (HeapPeak::measured()) {
            EXPECT_LE(l.heapGrowth - fileBytes, static_cast<int64_t>(kSmallBudget));
        }

        const std::string reference = p.dir.file("reference.pam");
        std::string command;
        switch (c.reference) {
            case Reference::DctScale: {
                const int m = dctScaleOf(kSide, kSide, f);
                ASSERT_GT(m, 0) << f.width << " x " << f.height << " is no DCT scale";
                command = "djpeg -scale " + std::to_string(m) + "/8 -pnm " + path;
                break;
            }
            case Reference::AreaAverage: command = std::string(c.toPam) + " " + path + " 2>/dev/null | " + areaAverageTo(f); break;
            case Reference::Jpeg2000Level: {
                int r = 0;
                while (r < 8 && ((kSide + (1 << r) - 1) >> r) != f.width) ++r;
                ASSERT_LT(r, 8) << f.width << " is no resolution level";
                const std::string ppm = p.dir.file("level.ppm");
                ASSERT_EQ(run("opj_decompress -i " + path + " -o " + ppm + " -r " + std::to_string(r) + " > /dev/null"), 0);
                command = "cat " + ppm;
                break;
            }
            case Reference::WebpResize:
                command = "dwebp -quiet " + path + " -resize " + std::to_string(f.width) + " " + std::to_string(f.height) +
                          " -pam -o -";
                break;
        }
        ASSERT_EQ(run(command + " > " + reference), 0) << command;
        Rgba expected;
        ASSERT_TRUE(readPamAsRgba(reference, expected));
        EXPECT_LE(largestDifference(f, expected), 1);
    }
}

// A JPEG too large for the budget even at 1/8: its 1/8 rows area-averaged to the largest picture
// that fits, equal to djpeg -scale 1/8 area-averaged by ImageMagick.
TEST(ShrinkOnLoad, JpegBeyondOneEighthIsAreaAveragedFromItsEighthScale) {
    if (!haveTools()) GTEST_SKIP() << "reference tools missing";
    const Pictures& p = pictures();
    ASSERT_TRUE(p.made);
    const std::string path = p.file("huge.jpg");
    const uint64_t budget = kMinBudgetBytes;  // 16 MiB: 1/8 of 24000 x 16000 takes 24 MB
    const Loaded l = loadWithin(path, budget, false);
    ASSERT_TRUE(l.ok) << std::string(l.failure.begin(), l.failure.end());
    const Frame& f = l.image.frames.front();
    EXPECT_TRUE(l.image.reducedToFit);
    EXPECT_EQ(l.image.fullWidth, 24000);
    EXPECT_EQ(l.image.fullHeight, 16000);
    EXPECT_LT(f.width, 3000);
    EXPECT_EQ(dctScaleOf(24000, 16000, f), 0);
    EXPECT_LE(l.budgetPeak, budget);
    if (HeapPeak::measured()) {
        EXPECT_LE(l.heapGrowth - static_cast<int64_t>(readBytes(path).size()), static_cast<int64_t>(budget));
    }
    // Not reduced further than needed: most of the budget holds the frame.
    EXPECT_GE(uint64_t(f.width) * f.height * 4, budget * 3 / 4);
    const std::string reference = p.dir.file("huge_reference.pam");
    ASSERT_EQ(run("djpeg -scale 1/8 -pnm " + path + " | " + areaAverageTo(f) + " > " + reference), 0);
    Rgba expected;
    ASSERT_TRUE(readPamAsRgba(reference, expected));
    EXPECT_LE(largestDifference(f, expected), 1);
}

// Where the picture must be written at its own size (batch conversion, the command-line tool),
// the load refuses as before; the probe opens a reducible picture in the background.
TEST(ShrinkOnLoad, FullSizeOnlyLoadsRefuseAndTheProbeTakesReduciblePictures) {
    if (!haveTools()) GTEST_SKIP() << "reference tools missing";
    const Pictures& p = pictures();
    ASSERT_TRUE(p.made);
    const BudgetSetting setting(kSmallBudget);
    for (const char* name : {"big.jpg", "big.png", "tiled.tif", "big.jp2", "big.webp"}) {
        SCOPED_TRACE(name);
        const std::wstring path = widePath(p.file(name));
        {
            LoadContext fullSizeOnly;
            fullSizeOnly.fullSizeOnly = true;
            const LoadContextInUse inUse(fullSizeOnly);
            LoadedImage image;
            std::wstring failure;
            EXPECT_FALSE(loadImage(path, true, image, failure, fullSizeOnly));
            EXPECT_EQ(failure, kNotEnoughMemoryText);
            // Refused at once where the header tells the size within the first bytes.
            const ProbeResult probe = probeImage(path);
            if (probe.width > 0) {
                EXPECT_EQ(probe.outcome, ProbeOutcome::Refused);
            }
        }
        EXPECT_EQ(probeImage(path).outcome, ProbeOutcome::Background);
    }
}
