// Hostile files and failing allocations through the loader, natively: the memory budget of one
// picture, the allocation-failure seam, short reads, and the size claims checked before
// allocating.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "decoders/qoi_decoder.h"
#include "decoders/small_raster.h"
#include "load/dispatcher.h"
#include "core/file_io.h"
#include "core/memory_budget.h"
#include "decoders/stb_guard.h"
#include "decoders/svg.h"
#include "core/text.h"
#include "metadata/details.h"
#include "save/batch.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

using Bytes = std::vector<uint8_t>;

void put32be(Bytes& out, uint32_t v) { out.insert(out.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}); }
void put32le(Bytes& out, uint32_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }
void put16le(Bytes& out, uint32_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)}); }

// A budget for one test, the default again afterwards; seam and reader disarmed either way.
class Robustness : public ::testing::Test {
protected:
    void TearDown() override {
        setMemoryBudgetBytes(0);
        AllocationFailureSeam::disarm();
        setFileReaderForTests(nullptr);
    }
    static bool load(const std::string& path, LoadedImage& image, std::wstring& failure) {
        return loadImage(fromUtf8(path), true, image, failure);
    }
};

// Sun Raster, 24 bits, run-length: `runs` runs of 256 zero bytes (0x80 0xFF 0x00 each).
Bytes sunRasterRunBomb(uint32_t width, uint32_t height, size_t runs) {
    Bytes b;
    for (uint32_t v : {0x59A66A95u, width, height, 24u, 0u, 2u, 0u, 0u}) put32be(b, v);
    for (size_t i = 0; i < runs; ++i) b.insert(b.end(), {0x80, 0xFF, 0x00});
    return b;
}

Bytes riffChunk(const char* id, const Bytes& data) {
    Bytes out(id, id + 4);
    put32le(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() & 1) out.push_back(0);
    return out;
}

// An animated cursor of one icon (any picture the embedded decoder reads) shown for `steps`
// steps through a 'seq ' chunk that names it every time.
Bytes aniSequenceBomb(const Bytes& icon, uint32_t steps) {
    Bytes anih;
    for (uint32_t v : {36u, 1u, steps, 0u, 0u, 0u, 1u, 6u, 3u}) put32le(anih, v);
    Bytes fram = {'f', 'r', 'a', 'm'};
    const Bytes iconChunk = riffChunk("icon", icon);
    fram.insert(fram.end(), iconChunk.begin(), iconChunk.end());
    Bytes seq;
    for (uint32_t i = 0; i < steps; ++i) put32le(seq, 0);
    Bytes body = {'A', 'C', 'O', 'N'};
    for (const Bytes& c : {riffChunk("anih", anih), riffChunk("LIST", fram), riffChunk("seq ", seq)})
        body.insert(body.end(), c.begin(), c.end());
    Bytes out = {'R', 'I', 'F', 'F'};
    put32le(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A TGA header (uncompressed true colour, or run-length with `rle`) and `dataBytes` zero bytes.
Bytes tga(uint32_t width, uint32_t height, bool rle, size_t dataBytes) {
    Bytes b = {0, 0, uint8_t(rle ? 10 : 2), 0, 0, 0, 0, 0, 0, 0, 0, 0};
    put16le(b, width);
    put16le(b, height);
    b.push_back(24);
    b.push_back(0x20);
    b.resize(b.size() + dataBytes, 0);
    return b;
}

const std::string& sourceDir() {
    static const std::string dir = [] {
        const char* env = std::getenv("LUMORA_SOURCE");
        return std::string(env ? env : LUMORA_SOURCE_DIR);
    }();
    return dir;
}

}  // namespace

// Every route through the loader: a failure injected at its frame allocation, and at a working
// buffer where it has one, ends the load with the memory text and no frames; without the
// injection the same file loads.
TEST_F(Robustness, InjectedAllocationFailureBecomesTheMemoryText) {
    TempDir dir;
    ASSERT_EQ(run("convert -size 7x5 gradient:red-blue " + dir.file("a.tga") + " && convert -size 7x5 plasma: " +
                  dir.file("a.png") + " && convert -size 7x5 gradient:white-black " + dir.file("a.ppm") +
                  " && convert -size 7x5 gradient:white-black " + dir.file("a.pfm") + " && convert -size 7x5 gradient: " +
                  dir.file("a.hdr") + " && convert -size 16x8 pattern:checkerboard " + dir.file("a.xbm") +
                  " && convert -size 6x4 gradient:red-blue -colors 4 " + dir.file("a.xpm") +
                  " && convert -size 6x4 gradient:red-blue " + dir.file("a.pcx") + " && convert -size 6x4 gradient:red-blue " +
                  dir.file("a.sgi")),
              0);
    writeBytes(dir.file("a.qoi"), {'q', 'o', 'i', 'f', 0, 0, 0, 2, 0, 0, 0, 2, 4, 0, 0xFE, 9, 8, 7, 0, 0, 0, 0, 0, 0, 0, 1});
    writeBytes(dir.file("a.ras"), sunRasterRunBomb(64, 4, 3));
    writeText(dir.file("a.svg"), "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='8'><rect width='5' height='4' fill='red'/></svg>");
    ASSERT_EQ(run("cp " + sourceDir() + "/fuzz/corpus/exr/rgba-half-zip.exr " + dir.file("a.exr")), 0);
    const struct {
        const char* file;
        AllocationSite site;
    } cases[] = {
        {"a.qoi", AllocationSite::Frame},   {"a.ras", AllocationSite::Frame},  {"a.ras", AllocationSite::WorkingBuffer},
        {"a.tga", AllocationSite::Frame},   {"a.tga", AllocationSite::WorkingBuffer},
        {"a.png", AllocationSite::Frame},   {"a.png", AllocationSite::WorkingBuffer},
        {"a.ppm", AllocationSite::Frame},   {"a.pfm", AllocationSite::Frame},  {"a.pfm", AllocationSite::WorkingBuffer},
        {"a.hdr", AllocationSite::Frame},   {"a.hdr", AllocationSite::WorkingBuffer},
        {"a.xbm", AllocationSite::Frame},   {"a.xpm", AllocationSite::Frame},  {"a.pcx", AllocationSite::Frame},
        {"a.sgi", AllocationSite::Frame},   {"a.svg", AllocationSite::Frame},  {"a.svg", AllocationSite::WorkingBuffer},
        {"a.exr", AllocationSite::Frame},   {"a.exr", AllocationSite::WorkingBuffer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.site == AllocationSite::Frame ? " frame" : " working buffer"));
        LoadedImage image;
        std::wstring failure;
        ASSERT_TRUE(load(dir.file(c.file), image, failure)) << toUtf8(failure);
        AllocationFailureSeam::arm(c.site);
        failure.clear();
        EXPECT_FALSE(load(dir.file(c.file), image, failure));
        AllocationFailureSeam::disarm();
        EXPECT_EQ(failure, kNotEnoughMemoryText);
        EXPECT_TRUE(image.frames.empty());
    }
}

TEST_F(Robustness, SunRasterRunBombFailsBeforeExpandingBeyondTheBudget) {
    TempDir dir;
    setMemoryBudgetBytes(64 * kMiB);
    // 16000 x 16000 at 24 bits: 768 MB of rows behind 9 MB of runs, and a 1 GB frame.
    writeBytes(dir.file("bomb.ras"), sunRasterRunBomb(16000, 16000, 16000 * 48000 / 256 + 1));
    LoadedImage image;
    std::wstring failure;
    EXPECT_FALSE(load(dir.file("bomb.ras"), image, failure));
    EXPECT_EQ(failure, kNotEnoughMemoryText);
    // The same kind of file within the budget decodes, its runs stopping at the rows' end.
    writeBytes(dir.file("fits.ras"), sunRasterRunBomb(1000, 1000, 3000 * 1000 / 256 + 50));
    ASSERT_TRUE(load(dir.file("fits.ras"), image, failure)) << toUtf8(failure);
    EXPECT_EQ(image.frames[0].width, 1000);
    EXPECT_EQ(image.frames[0].pixels[0], 0);
    EXPECT_EQ(image.frames[0].pixels[3], 255);
}

TEST_F(Robustness, AniSequenceBombKeepsTheFramesThatFitAndSaysSo) {
    TempDir dir;
    ASSERT_EQ(run("convert -size 256x256 gradient:red-blue png32:" + dir.file("icon.png")), 0);
    const uint32_t steps = 16000;
    writeBytes(dir.file("bomb.ani"), aniSequenceBomb(readBytes(dir.file("icon.png")), steps));
    setMemoryBudgetBytes(32 * kMiB);
    LoadedImage image;
    std::wstring failure;
    ASSERT_TRUE(load(dir.file("bomb.ani"), image, failure)) << toUtf8(failure);
    const size_t frameBytes = 256 * 256 * 4;
    // The icon itself and every step kept fit the budget; one more step would not.
    EXPECT_LE((image.frames.size() + 1) * frameBytes, 32 * kMiB);
    EXPECT_GT((image.frames.size() + 2) * frameBytes, 32 * kMiB);
    EXPECT_TRUE(image.isAnimation);
    EXPECT_TRUE(image.framesLimitedByMemory);
    EXPECT_EQ(image.framesInFile, steps);
    const std::wstring shown = std::to_wstring(image.frames.size()) + L" of 16000 frames shown";
    EXPECT_EQ(framesShownText(image), shown);
    const auto lines = buildDetailsLines(image, 0);
    const std::wstring expectedLine =
        L"Frames shown:  " + std::to_wstring(image.frames.size()) + L" of 16000  (the memory limit of 32 MB allows no more)";
    EXPECT_NE(std::find(lines.begin(), lines.end(), expectedLine), lines.end());

    // A first frame that does not fit at all is the memory failure.
    setMemoryBudgetBytes(16 * kMiB);
    ASSERT_EQ(run("convert -size 2100x2100 xc:red png32:" + dir.file("big.png")), 0);
    writeBytes(dir.file("big.ani"), aniSequenceBomb(readBytes(dir.file("big.png")), 2));
    EXPECT_FALSE(load(dir.file("big.ani"), image, failure));
    EXPECT_EQ(failure, kNotEnoughMemoryText);
}

TEST_F(Robustness, SizeClaimsWithLittleDataFailCleanly) {
    TempDir dir;
    setMemoryBudgetBytes(256 * kMiB);
    // XPM may leave rows short, so only the budget bounds its 536870912 x 1 claim (2 GiB).
    writeText(dir.file("claim.xpm"), "/* XPM */\nstatic char *x[] = {\n\"536870912 1 1 1\",\n\"a c #ff0000\",\n\"a\"};\n");
    // XBM must carry every byte: a 100000 x 100000 claim on a few bytes is refused before allocating.
    writeText(dir.file("claim.xbm"), "#define x_width 100000\n#define x_height 100000\nstatic char x_bits[] = {0x00};\n");
    // A 34-byte TGA claiming 22970 x 13856 pixels, raw and run-length.
    writeBytes(dir.file("claim.tga"), tga(22970, 13856, false, 16));
    writeBytes(dir.file("claimrle.tga"), tga(22970, 13856, true, 16));
    const struct {
        const char* file;
        const wchar_t* text;
    } cases[] = {
        {"claim.xpm", kNotEnoughMemoryText},
        {"claim.xbm", kUnsupportedImageText},
        {"claim.tga", kUnsupportedImageText},
        {"claimrle.tga", kUnsupportedImageText},
    };
    for (const auto& c : cases) {
        LoadedImage image;
        std::wstring failure;
        EXPECT_FALSE(load(dir.file(c.file), image, failure)) << c.file;
        EXPECT_EQ(failure, c.text) << c.file;
    }
}

namespace {

// A reader that gets only half of what the file holds, as a file cut short while it is read.
bool halfReader(const std::wstring& path, std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> whole;
    if (!readWholeFile(path, kMaxFileBytes, whole)) return false;
    size_t given = 0;
    return readAllBytes(whole.size(), [&](uint8_t* into, size_t count) -> int64_t {
        const size_t half = whole.size() / 2;
        if (given >= half) return 0;
        const size_t n = std::min(count, half - given);
        std::memcpy(into, whole.data() + given, n);
        given += n;
        return static_cast<int64_t>(n);
    }, bytes);
}

}  // namespace

TEST_F(Robustness, ShortReadFailsEveryByteRouteAndTheBatch) {
    TempDir dir;
    ASSERT_EQ(run("convert -size 40x30 gradient:red-blue " + dir.file("a.tga") + " && convert -size 40x30 plasma: " +
                  dir.file("a.png") + " && convert -size 40x30 gradient: " + dir.file("a.ppm") +
                  " && convert -size 40x30 gradient: " + dir.file("a.pcx") + " && convert -size 40x30 gradient: " +
                  dir.file("a.sgi") + " && convert -size 40x30 gradient: " + dir.file("a.bmp")),
              0);
    writeBytes(dir.file("a.ras"), sunRasterRunBomb(64, 4, 3));
    const std::vector<std::string> files = {"a.tga", "a.png", "a.ppm", "a.pcx", "a.sgi", "a.bmp", "a.ras"};
    for (const std::string& f : files) {
        LoadedImage image;
        std::wstring failure;
        ASSERT_TRUE(load(dir.file(f), image, failure)) << f;
        setFileReaderForTests(halfReader);
        EXPECT_FALSE(load(dir.file(f), image, failure)) << f;
        setFileReaderForTests(nullptr);
    }

    BatchJob job;
    for (const std::string& f : files) job.sources.push_back(fromUtf8(dir.file(f)));
    job.outputFolder = fromUtf8(dir.path());
    job.extension = L".out";
    std::atomic<bool> cancel{false};
    std::atomic<int32_t> done{0}, failed{0};
    BatchServices services;
    services.load = [](const std::wstring& path, bool cm, const LoadContext& context, LoadedImage& image,
                       std::wstring& error) { return loadImage(path, cm, image, error, context); };
    int written = 0;
    services.encode = [&](const Frame&, ViewTransform, const std::wstring&, int32_t, std::wstring&) { return ++written > 0; };
    setFileReaderForTests(halfReader);
    runBatch(job, BatchCounters{cancel, done, failed}, services);
    setFileReaderForTests(nullptr);
    EXPECT_EQ(done.load(), static_cast<int32_t>(files.size()));
    EXPECT_EQ(failed.load(), static_cast<int32_t>(files.size()));
    EXPECT_EQ(written, 0);
}

