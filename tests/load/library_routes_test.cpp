// The library routes as a background load uses them: each stops soon after its load's cancel flag
// is raised from another thread (inside a picture where the library lets it, else between frames
// and pictures), a progressive JPEG of more scans than TurboJPEG allows is refused, and each
// decode runs on the threads DecodeThreads allows (a thumbnail's on one). Files are written at
// test time by Debian's encoders.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "colour/colour_engine.h"
#include "core/decode_threads.h"
#include "core/load_cancel.h"
#include "core/load_context.h"
#include "core/memory_budget.h"
#include "core/text.h"
#include "decoders/avif_decoder.h"
#include "decoders/avif_sequence.h"
#include "decoders/heic.h"
#include "decoders/jpeg2000.h"
#include "decoders/jxl.h"
#include "decoders/webp.h"
#include "load/dispatcher.h"
#include "load/jpeg_turbo.h"
#include "load/thumbnail.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

using Clock = std::chrono::steady_clock;
using Decode = std::function<bool(ByteView, LoadedImage&)>;

// A 4000 x 3000 photo-like source (a gradient under noise, so that the encoders keep detail) and
// its 800 x 600 tiles tile_00.png ... tile_24.png, its quarters as the frames of an AVIF sequence
// (avifenc's encoder stops on an assertion with many frames), made once per suite.
class LibraryRoutes : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        ASSERT_EQ(run("cd " + dir_->path() +
                      " && convert -size 4000x3000 gradient:'#c03010'-'#1050d0' -seed 3 -attenuate 0.4 +noise Gaussian"
                      " -depth 8 ppm:source.ppm && convert source.ppm -crop 800x600 +repage tile_%02d.png"
                      " && convert source.ppm -crop 2000x1500 +repage half_%d.png"
                      " && avifenc -s 9 -j 1 --timescale 1000 --duration 40 half_0.png half_1.png half_2.png half_3.png"
                      " halves.avif >/dev/null"),
                  0);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string file(const std::string& name) { return dir_->file(name); }
    static int make(const std::string& command) { return run("cd " + dir_->path() + " && " + command); }

    static TempDir* dir_;
};

TempDir* LibraryRoutes::dir_ = nullptr;

// CPU time in seconds of the calling thread, or of the whole process.
double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The decode under a load's budget and cancel scope, the flag raised from another thread `delay`
// after the decode starts. True when the decode ended with LoadCancelled; `work` is the CPU time
// the process spent from the flag to the decode's return (this machine is shared: its wall time
// says more about the other processes than about the decode).
bool cancelledFromAnotherThread(const Decode& decode, const std::vector<uint8_t>& bytes, std::chrono::milliseconds delay,
                                double& work) {
    std::atomic<bool> flag{false};
    double raisedAt = 0;
    const Clock::time_point start = Clock::now();
    std::thread canceller([&] {
        std::this_thread::sleep_until(start + delay);
        raisedAt = cpuSeconds(RUSAGE_SELF);
        flag = true;
    });
    bool cancelled = false;
    {
        LoadContext context;
        context.cancel = &flag;
        const LoadContextInUse inUse(context);
        LoadBudget budget;
        try {
            LoadedImage image;
            decode(ByteView(bytes.data(), bytes.size()), image);
        } catch (const LoadCancelled&) {
            cancelled = true;
        }
    }
    const double ended = cpuSeconds(RUSAGE_SELF);
    canceller.join();
    work = ended - raisedAt;
    return cancelled;
}

// What one decode did: the most threads a library was set up with (the seam), and the CPU time
// spent on this thread and on every other thread of the process meanwhile.
struct ThreadUse {
    unsigned threads = 0;
    double ownCpu = 0;
    double otherCpu = 0;
    bool decoded = false;
};

ThreadUse measureThreads(const Decode& decode, const std::vector<uint8_t>& bytes) {
    ThreadUse use;
    DecodeThreadsRecord record;
    const double process = cpuSeconds(RUSAGE_SELF), own = cpuSeconds(RUSAGE_THREAD);
    {
        LoadBudget budget;
        LoadedImage image;
        use.decoded = decode(ByteView(bytes.data(), bytes.size()), image) && !image.frames.empty();
    }
    use.ownCpu = cpuSeconds(RUSAGE_THREAD) - own;
    use.otherCpu = (cpuSeconds(RUSAGE_SELF) - process) - use.ownCpu;
    use.threads = record.most();
    return use;
}

bool decodeJpegAsImage(ByteView bytes, LoadedImage& image) {
    JpegDecodeOptions options;  // no flag of its own: the thread's scope
    Frame frame;
    const JpegDecodeResult result = decodeJpeg(bytes, options, frame);
    if (result == JpegDecodeResult::Cancelled) throw LoadCancelled();
    if (result != JpegDecodeResult::Complete) return false;
    image.frames.push_back(std::move(frame));
    return true;
}

bool decodeHeicImage(ByteView bytes, LoadedImage& image) { return decodeHeic(bytes, image); }
bool decodeJxlImage(ByteView bytes, LoadedImage& image) { return decodeJxl(bytes, image); }
// As the viewer asks for it: the DC pass first (flushed, then the picture allocated).
bool decodeJxlDcFirst(ByteView bytes, LoadedImage& image) {
    JxlEarlyStages early;
    early.dc = [](Frame&&, const LoadedImage&, int32_t, int32_t) {};
    return decodeJxl(bytes, image, kMaxFramePixels, &early);
}
bool decodeJpeg2000Image(ByteView bytes, LoadedImage& image) { return decodeJpeg2000(bytes, image); }
bool decodeSequence(ByteView bytes, LoadedImage& image) { return decodeAvifSequence(bytes, image); }

}  // namespace

// Each route, on a file whose decode takes far longer than the bound here (half a second of CPU
// time under the sanitizers, against a goal of 50 ms), returns cancelled soon after the flag
// goes up: inside the picture for libwebp (its incremental decoder), libjxl
// (input in steps, a runner that stops), OpenJPEG (between tiles) and libjpeg-turbo (its progress
// hook while it reads the scans); between pictures and frames for a HEIC collection, an AVIF
// sequence and a WebP animation.
TEST_F(LibraryRoutes, EachRouteStopsSoonAfterItsLoadIsCancelled) {
    struct Case {
        const char* name;
        const char* command;
        Decode decode;
    };
    const Case cases[] = {
        {"progressive.jpg", "cjpeg -progressive -quality 95 source.ppm > progressive.jpg", decodeJpegAsImage},
        {"still.webp", "cwebp -quiet -q 90 -m 0 source.ppm -o still.webp", decodeWebp},
        {"animated.webp", "img2webp -lossy -q 80 -m 0 -d 40 tile_*.png -o animated.webp", decodeWebp},
        {"picture.jxl", "cjxl -e 1 -d 0.5 source.ppm picture.jxl --quiet", decodeJxlImage},
        {"dc_first.jxl", "cp picture.jxl dc_first.jxl", decodeJxlDcFirst},
        {"tiled.jp2", "opj_compress -i source.ppm -o tiled.jp2 -t 500,500 >/dev/null", decodeJpeg2000Image},
        {"collection.heic", "heif-enc -p preset=ultrafast -q 50 tile_0[0-7].png -o collection.heic >/dev/null", decodeHeicImage},
        {"halves.avif", "true", decodeSequence},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(make(c.command), 0);
        const std::vector<uint8_t> bytes = readBytes(file(c.name));
        // The same file decodes when nobody cancels it, in this much CPU time.
        const double before = cpuSeconds(RUSAGE_SELF);
        {
            LoadedImage image;
            LoadBudget budget;
            EXPECT_TRUE(c.decode(ByteView(bytes.data(), bytes.size()), image));
        }
        const double whole = cpuSeconds(RUSAGE_SELF) - before;
        double work = 0;
        EXPECT_TRUE(cancelledFromAnotherThread(c.decode, bytes, std::chrono::milliseconds(30), work))
            << "decoded in full although cancelled 30 ms in";
        // At most half the whole decode's work: the picture in hand (one dav1d or libde265 picture
        // is not interruptible) may finish, the rest may not.
        EXPECT_LT(work, whole / 2) << "the decode went on after its load was cancelled (whole decode: " << whole << " s)";
    }
    // The HEIC collection and the sequence hold the pictures that were cancelled.
    LoadedImage collection;
    ASSERT_TRUE(decodeHeic(ByteView(readBytes(file("collection.heic"))), collection));
    EXPECT_EQ(collection.frames.size(), 8u);
}

// The colour conversion of a large frame and the transparency scan of a loaded picture stop
// with LoadCancelled once the flag is up; without a flag they run to the end.
TEST_F(LibraryRoutes, ColourConversionAndTransparencyScanStopWhenCancelled) {
    const std::vector<uint8_t> profile = readBytes("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc");
    if (profile.size() < 128) GTEST_SKIP() << "no Adobe RGB compatible profile";
    Frame frame;
    ASSERT_TRUE(allocateFrame(frame, 6000, 4000));
    for (size_t i = 0; i < frame.pixels.size(); ++i) frame.pixels[i] = (i % 4 == 3) ? 255 : static_cast<uint8_t>(i * 7);
    const std::vector<uint8_t> original = frame.pixels;
    const Decode convert = [&](ByteView, LoadedImage&) {
        ColourConverter converter;
        return converter.convertFrame(ByteView(profile), frame);
    };
    double work = 0;
    EXPECT_TRUE(cancelledFromAnotherThread(convert, {}, std::chrono::milliseconds(5), work));
    EXPECT_LT(work, 0.5);
    // Not finished: bands at the end are still as they were.
    EXPECT_TRUE(std::equal(frame.pixels.end() - 4096, frame.pixels.end(), original.end() - 4096));

    LoadedImage picture;
    picture.frames.push_back(std::move(frame));
    EXPECT_FALSE(scanTransparency(picture)) << "opaque";
    std::atomic<bool> raised{true};
    LoadContext context;
    context.cancel = &raised;
    const LoadContextInUse inUse(context);
    EXPECT_THROW(scanTransparency(picture), LoadCancelled);
    ColourConverter converter;
    EXPECT_THROW(converter.convertFrame(ByteView(profile), picture.frames[0]), LoadCancelled);
}

// TurboJPEG's limit: a progressive file of more than 500 scans is refused as damaged before its
// scans are all read; one of fewer decodes. The files repeat one progression that jpegtran
// writes from a scan script (every scan at full precision, so the repetitions rewrite the same
// coefficients and djpeg reads them all without a complaint).
TEST(JpegScans, MoreThanFiveHundredScansAreRefusedFewerOpen) {
    if (!haveTool("jpegtran") || !haveTool("cjpeg") || !haveTool("djpeg")) GTEST_SKIP();
    TempDir dir;
    // 64 scans: the DC of all components, then each component's 63 AC coefficients in 21 bands.
    std::string script = "0,1,2: 0-0, 0, 0;\n";
    for (int component = 0; component < 3; ++component) {
        for (int first = 1; first <= 63; first += 3) {
            script += std::to_string(component) + ": " + std::to_string(first) + "-" + std::to_string(first + 2) + ", 0, 0;\n";
        }
    }
    writeText(dir.file("scans.txt"), script);
    ASSERT_EQ(run("cd " + dir.path() +
                  " && convert -size 96x64 gradient:'#e04020'-'#2040e0' -seed 5 +noise Gaussian -depth 8 ppm:s.ppm"
                  " && cjpeg -quality 90 s.ppm > s.jpg && jpegtran -scans scans.txt -outfile p64.jpg s.jpg"),
              0);
    const std::vector<uint8_t> base = readBytes(dir.file("p64.jpg"));

    // The scans (with the tables before each) from the first marker after the frame header up to
    // the end of image, repeated.
    size_t pos = 2, scansStart = 0;
    while (pos + 4 <= base.size() && scansStart == 0) {
        ASSERT_EQ(base[pos], 0xFF);
        const uint8_t marker = base[pos + 1];
        const size_t length = size_t(base[pos + 2]) << 8 | base[pos + 3];
        if (marker == 0xC2) scansStart = pos + 2 + length;
        pos += 2 + length;
    }
    ASSERT_GT(scansStart, 0u);
    ASSERT_EQ(base[base.size() - 2], 0xFF);
    ASSERT_EQ(base[base.size() - 1], 0xD9);
    const std::vector<uint8_t> scans(base.begin() + static_cast<ptrdiff_t>(scansStart), base.end() - 2);
    const auto repeated = [&](int times) {
        std::vector<uint8_t> out(base.begin(), base.begin() + static_cast<ptrdiff_t>(scansStart));
        for (int i = 0; i < times; ++i) out.insert(out.end(), scans.begin(), scans.end());
        out.push_back(0xFF);
        out.push_back(0xD9);
        return out;
    };
    const auto countScans = [](const std::vector<uint8_t>& bytes) {
        size_t n = 0;
        for (size_t i = 0; i + 1 < bytes.size(); ++i) n += bytes[i] == 0xFF && bytes[i + 1] == 0xDA;
        return n;
    };
    ASSERT_EQ(countScans(base), 64u);

    Frame reference;
    ASSERT_EQ(decodeJpeg(ByteView(base), JpegDecodeOptions(), reference), JpegDecodeResult::Complete);
    struct Case {
        int times;
        size_t scans;
        bool opens;
    };
    for (const Case c : {Case{7, 448, true}, Case{8, 512, false}, Case{40, 2560, false}}) {
        SCOPED_TRACE(c.scans);
        const std::vector<uint8_t> bytes = repeated(c.times);
        ASSERT_EQ(countScans(bytes), c.scans);
        writeBytes(dir.file("many.jpg"), bytes);
        EXPECT_EQ(run("djpeg " + dir.file("many.jpg") + " > " + dir.file("many.ppm") + " 2>" + dir.file("warnings.txt")), 0);
        EXPECT_TRUE(readBytes(dir.file("warnings.txt")).empty()) << "djpeg reads every scan without a complaint";
        Frame frame;
        std::string message;
        const JpegDecodeResult result = decodeJpeg(ByteView(bytes), JpegDecodeOptions(), frame, &message);
        if (c.opens) {
            EXPECT_EQ(result, JpegDecodeResult::Complete) << message;
            EXPECT_EQ(frame.pixels, reference.pixels);
        } else {
            EXPECT_EQ(result, JpegDecodeResult::Failed);
            EXPECT_EQ(message, "Progressive JPEG image has more than 500 scans");
            EXPECT_TRUE(frame.pixels.empty());
        }
    }
}

// A decode runs on the machine's cores (the seam counts the threads each library was set up
// with; the process's CPU time shows work on other threads than the caller's), and on one thread
// inside DecodeThreads(1), as a thumbnail's does.
TEST_F(LibraryRoutes, DecodesUseTheCoresAndThumbnailsOneThread) {
    if (machineDecodeThreads() < 2) GTEST_SKIP() << "one core";
    ASSERT_EQ(make("convert source.ppm source.png && avifenc -s 10 -j 2 --grid 2x2 source.png grid.avif >/dev/null"
                   " && cjxl -e 1 -d 1 source.ppm big.jxl --quiet && opj_compress -i source.ppm -o big.jp2 >/dev/null"),
              0);
    struct Case {
        const char* name;
        Decode decode;
        bool ownWorkers;  // the library's threads are all ours to count in the CPU time
    };
    const Case cases[] = {
        {"grid.avif", decodeAvif, false},
        {"big.jxl", decodeJxlImage, true},
        {"big.jp2", decodeJpeg2000Image, true},
        {"halves.avif", decodeSequence, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = readBytes(file(c.name));
        const ThreadUse all = measureThreads(c.decode, bytes);
        ASSERT_TRUE(all.decoded);
        EXPECT_EQ(all.threads, machineDecodeThreads());
        EXPECT_GT(all.otherCpu, 0.02) << "no work on other threads";
        ThreadUse one;
        {
            DecodeThreads single(1);
            one = measureThreads(c.decode, bytes);
        }
        ASSERT_TRUE(one.decoded);
        if (c.ownWorkers) {
            EXPECT_EQ(one.threads, 1u);
            EXPECT_LT(one.otherCpu, 0.2 * one.ownCpu) << "work on other threads";
        }
    }
    // The thumbnail of a JPEG XL file goes through the loader on one thread.
    DecodeThreadsRecord record;
    Frame thumbnail;
    ASSERT_TRUE(makeThumbnail(widePath(file("big.jxl")), 256, 256, thumbnail));
    EXPECT_EQ(record.most(), 1u);
    EXPECT_EQ(thumbnail.width, 256);
}
