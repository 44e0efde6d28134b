// Camera RAW previews: TIFF-structured files built here around JPEG streams that cjpeg makes
// (a 160 x 120 thumbnail, a 480 x 320 preview, restart-marker and progressive variants), in both
// byte orders. Natively the embedded decode and the frame-size probe are stb_image's.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/text.h"
#include "load/dispatcher.h"
#include "load/platform.h"
#include "decoders/tiff_orientation.h"
#include "load/raw_preview.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

using Bytes = std::vector<uint8_t>;

struct Entry {
    uint16_t tag;
    uint16_t type;  // 3 SHORT, 4 LONG
    uint32_t count;
    uint32_t value;
};

class Writer {
public:
    explicit Writer(bool little) : little_(little) {}
    void u16(uint16_t v) {
        if (little_) bytes.insert(bytes.end(), {uint8_t(v), uint8_t(v >> 8)});
        else bytes.insert(bytes.end(), {uint8_t(v >> 8), uint8_t(v)});
    }
    void u32(uint32_t v) {
        if (little_) bytes.insert(bytes.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
        else bytes.insert(bytes.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    }
    Bytes bytes;

private:
    bool little_;
};

// "II" or "MM", 42, the directory at 8 (or behind `gap` extra bytes), the entries, next directory 0.
Bytes tiffHeader(bool little, const std::vector<Entry>& entries, uint32_t gap = 0) {
    Writer w(little);
    w.bytes = little ? Bytes{'I', 'I'} : Bytes{'M', 'M'};
    w.u16(42);
    w.u32(8 + gap);
    w.bytes.resize(w.bytes.size() + gap, 0);
    w.u16(static_cast<uint16_t>(entries.size()));
    for (const Entry& e : entries) {
        w.u16(e.tag);
        w.u16(e.type);
        w.u32(e.count);
        if (e.type == 3) {
            w.u16(static_cast<uint16_t>(e.value));
            w.u16(0);
        } else {
            w.u32(e.value);
        }
    }
    w.u32(0);
    return w.bytes;
}

Bytes rawHeader(bool little, uint32_t orientation) {
    return tiffHeader(little, {{0x00FE, 4, 1, 1}, {0x0100, 4, 1, 6016}, {0x0101, 4, 1, 4016},
                               {0x0112, 3, 1, orientation}, {0x0201, 4, 1, 0}});
}

// A RAW-like file: header, then stretches of sensor-like filler (every byte value, 0xFF among
// them, never 0xFF 0xD8) around the JPEG streams. Remembers where each stream starts.
struct RawFile {
    Bytes bytes;
    std::vector<size_t> offsets;
    explicit RawFile(Bytes header) : bytes(std::move(header)) {}
    RawFile& filler(size_t n) {
        for (size_t i = 0; i < n; ++i) bytes.push_back(static_cast<uint8_t>(i));
        return *this;
    }
    RawFile& jpeg(const Bytes& stream) {
        offsets.push_back(bytes.size());
        bytes.insert(bytes.end(), stream.begin(), stream.end());
        return *this;
    }
    ByteView view() const { return ByteView(bytes.data(), bytes.size()); }
};

class RawPreviewTest : public ::testing::Test {
protected:
    // JPEG streams made on first use and kept for the suite.
    struct Jpegs {
        Bytes thumbnail, preview, restart, progressive, tiny, small, small2;
    };

    static void SetUpTestSuite() { jpegs_ = new Jpegs; }
    static void TearDownTestSuite() {
        delete jpegs_;
        jpegs_ = nullptr;
    }

    static Bytes make(const std::string& picture, const std::string& options) {
        TempDir dir;
        const std::string ppm = dir.file("in.ppm"), jpg = dir.file("out.jpg");
        EXPECT_EQ(run("convert " + picture + " ppm:" + ppm), 0);
        EXPECT_EQ(run("cjpeg " + options + " " + ppm + " > " + jpg), 0);
        return readBytes(jpg);
    }
    static const Bytes& cached(Bytes& slot, const std::string& picture, const std::string& options) {
        if (slot.empty()) slot = make(picture, options);
        return slot;
    }
    static const Bytes& thumbnail() { return cached(jpegs_->thumbnail, "-seed 4 -size 160x120 plasma:", "-quality 80"); }
    static const Bytes& preview() { return cached(jpegs_->preview, "-seed 5 -size 480x320 plasma:", ""); }
    static const Bytes& restart() { return cached(jpegs_->restart, "-seed 6 -size 200x100 plasma:", "-restart 1"); }
    static const Bytes& progressive() { return cached(jpegs_->progressive, "-seed 7 -size 120x200 plasma:", "-progressive"); }
    static const Bytes& tiny() {
        const Bytes& out = cached(jpegs_->tiny, "-size 8x8 xc:gray50", "-grayscale");
        EXPECT_LT(out.size(), 900u);
        return out;
    }
    // 32 x 32 at full quality: more than 1000 bytes.
    static const Bytes& small() { return cached(jpegs_->small, "-seed 8 -size 32x32 plasma:", "-quality 100"); }
    static const Bytes& small2() { return cached(jpegs_->small2, "-seed 9 -size 32x32 plasma:", "-quality 100"); }

    // The tiny JPEG grown to exactly `length` bytes by a comment that wrjpgcom adds.
    static Bytes tinyOfLength(size_t length) {
        TempDir dir;
        writeBytes(dir.file("tiny.jpg"), tiny());
        const std::string comment(length - tiny().size() - 4, 'c');
        EXPECT_EQ(run("wrjpgcom -comment " + comment + " " + dir.file("tiny.jpg") + " > " + dir.file("long.jpg")), 0);
        Bytes out = readBytes(dir.file("long.jpg"));
        EXPECT_EQ(out.size(), length);
        return out;
    }

    static Jpegs* jpegs_;
};

RawPreviewTest::Jpegs* RawPreviewTest::jpegs_ = nullptr;

// The native platform with the embedded decode and the metadata reader recording what they got.
struct RecordingPlatform {
    ImagingPlatform platform = defaultImagingPlatform();
    std::vector<Bytes> decoded;
    std::vector<Bytes> metadataRead;
    bool decodeSucceeds = true;

    RecordingPlatform() {
        platform.decodeEmbeddedImage = [this](const uint8_t* data, size_t size, Frame& frame) {
            decoded.emplace_back(data, data + size);
            return decodeSucceeds && decodeEmbeddedWithStb(data, size, frame);
        };
        // Stands in for the platform's metadata reader: the preview's own Exif says orientation 3.
        platform.readEmbeddedMetadata = [this](const uint8_t* data, size_t size, LoadedImage& image) {
            metadataRead.emplace_back(data, data + size);
            image.orientation = 3;
            image.metadataLines.push_back(L"Orientation: Rotate 180");
        };
    }
};

std::vector<RawPreviewCandidate> candidatesOf(const RawFile& file) {
    return findRawPreviewCandidates(file.view(), embeddedFrameSizeWithStb);
}

}  // namespace

TEST_F(RawPreviewTest, TheLargestPreviewWinsInBothByteOrders) {
    for (const bool little : {true, false}) {
        for (const bool thumbnailFirst : {true, false}) {
            SCOPED_TRACE(std::string(little ? "II" : "MM") + (thumbnailFirst ? ", thumbnail first" : ", preview first"));
            RawFile file(rawHeader(little, little ? 6 : 8));
            file.filler(700).jpeg(thumbnailFirst ? thumbnail() : preview()).filler(3000);
            file.jpeg(thumbnailFirst ? preview() : thumbnail()).filler(500);

            RecordingPlatform rec;
            LoadedImage image;
            ASSERT_TRUE(decodeRawPreviewBytes(file.view(), image, rec.platform));
            ASSERT_EQ(rec.decoded.size(), 1u);
            EXPECT_EQ(rec.decoded[0], preview());
            ASSERT_EQ(image.frames.size(), 1u);
            EXPECT_EQ(image.frames[0].width, 480);
            EXPECT_EQ(image.frames[0].height, 320);
            EXPECT_EQ(image.frames[0].delayMs, 100u);
            EXPECT_EQ(image.orientation, little ? 6u : 8u);
            EXPECT_TRUE(rec.metadataRead.empty());
            EXPECT_TRUE(image.metadataLines.empty());
            EXPECT_TRUE(image.isRawPreview);
            EXPECT_EQ(image.formatName, L"RAW (embedded JPEG preview)");
        }
    }
}

TEST_F(RawPreviewTest, TheScanFindsEveryCompleteStreamWithItsExactExtent) {
    // Restart markers and stuffed 0xFF 0x00 pairs inside scan data, and the several scans of a
    // progressive stream, do not end a stream early.
    RawFile file(rawHeader(true, 1));
    file.filler(300).jpeg(thumbnail()).filler(1).jpeg(restart()).jpeg(progressive()).filler(999);
    file.jpeg(preview()).filler(2);
    const auto found = candidatesOf(file);
    const std::vector<std::pair<const Bytes*, uint32_t>> expected = {
        {&thumbnail(), 160 * 120}, {&restart(), 200 * 100}, {&progressive(), 120 * 200}, {&preview(), 480 * 320}};
    ASSERT_EQ(found.size(), expected.size());
    for (size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].offset, file.offsets[i]) << i;
        EXPECT_EQ(found[i].length, expected[i].first->size()) << i;
        EXPECT_EQ(found[i].area, expected[i].second) << i;
    }
    EXPECT_TRUE(findRawPreviewCandidates(file.view(), EmbeddedFrameSizeFn()).empty());
}

TEST_F(RawPreviewTest, StandAloneMarkersAndFillBytesAreStepsOfTheWalk) {
    // A temporary-use marker, a stray restart marker and fill bytes between the start of image and
    // the first segment; the platform is told the stream is 1 x 1 whatever it holds.
    const Bytes body = tinyOfLength(1100);
    Bytes stream = {0xFF, 0xD8, 0xFF, 0x01, 0xFF, 0xD0, 0xFF, 0xFF, 0xFF};
    stream.insert(stream.end(), body.begin() + 2, body.end());
    RawFile file(rawHeader(true, 1));
    file.filler(10).jpeg(stream).filler(10);
    std::vector<size_t> probed;
    const auto found = findRawPreviewCandidates(file.view(), [&](const uint8_t*, size_t n, uint32_t& w, uint32_t& h) {
        probed.push_back(n);
        w = h = 1;
        return true;
    });
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].offset, file.offsets[0]);
    EXPECT_EQ(found[0].length, stream.size());
    EXPECT_EQ(probed, std::vector<size_t>{stream.size()});
}

TEST_F(RawPreviewTest, StreamsOfAThousandBytesOrLessAreNeverOpened) {
    for (const size_t length : {size_t(999), size_t(1000), size_t(1001), size_t(1100)}) {
        RawFile file(rawHeader(true, 1));
        file.filler(40).jpeg(tinyOfLength(length)).filler(40);
        int probes = 0;
        const auto found = findRawPreviewCandidates(file.view(), [&](const uint8_t* d, size_t n, uint32_t& w, uint32_t& h) {
            ++probes;
            return embeddedFrameSizeWithStb(d, n, w, h);
        });
        EXPECT_EQ(found.size(), length > 1000 ? 1u : 0u) << length;
        EXPECT_EQ(probes, length > 1000 ? 1 : 0) << length;
        if (!found.empty()) {
            EXPECT_EQ(found[0].area, 64u);
        }
    }
}

TEST_F(RawPreviewTest, AnEndMarkerNeedsFourBytesToRemain) {
    // The end-of-image marker at the very end, or followed by one byte, lies within the last
    // three bytes: the stream is not found. Two bytes behind it are enough.
    for (const size_t trailing : {size_t(0), size_t(1), size_t(2), size_t(3)}) {
        RawFile file(rawHeader(false, 1));
        file.filler(64).jpeg(thumbnail()).filler(trailing);
        EXPECT_EQ(candidatesOf(file).size(), trailing >= 2 ? 1u : 0u) << trailing;
    }
}

TEST_F(RawPreviewTest, AtMostSixtyFourCandidatesAreCollected) {
    ASSERT_GT(small().size(), 1000u);
    for (const size_t copies : {size_t(63), size_t(64)}) {
        RawFile file(rawHeader(true, 1));
        for (size_t i = 0; i < copies; ++i) file.jpeg(small()).filler(10);
        file.jpeg(preview()).filler(10);
        const auto found = candidatesOf(file);
        EXPECT_EQ(found.size(), 64u);
        LoadedImage image;
        ASSERT_TRUE(decodeRawPreviewBytes(file.view(), image, defaultImagingPlatform()));
        // The 65th stream is never looked at: with 64 small ones first the first small one shows.
        EXPECT_EQ(image.frames.at(0).width, copies == 63 ? 480 : 32) << copies;
    }
}

TEST_F(RawPreviewTest, EqualAreasKeepFileOrder) {
    // Two 32 x 32 streams with different content, in both orders: the first one found is shown.
    for (const bool swapped : {false, true}) {
        const Bytes& first = swapped ? small2() : small();
        const Bytes& second = swapped ? small() : small2();
        RawFile file(rawHeader(true, 1));
        file.filler(20).jpeg(first).filler(20).jpeg(tiny()).jpeg(second).filler(20);
        RecordingPlatform rec;
        LoadedImage image;
        ASSERT_TRUE(decodeRawPreviewBytes(file.view(), image, rec.platform));
        ASSERT_EQ(rec.decoded.size(), 1u);
        EXPECT_EQ(rec.decoded[0], first) << swapped;
    }
}

TEST_F(RawPreviewTest, AStreamThePlatformCannotOpenIsSkippedWhole) {
    // Start of image, a comment that happens to hold the thumbnail, end of image: no frame header,
    // so not a candidate, and the scan resumes behind it without finding the thumbnail inside.
    Bytes hiding = {0xFF, 0xD8, 0xFF, 0xFE};
    const size_t commentLength = thumbnail().size() + 2;
    hiding.push_back(static_cast<uint8_t>(commentLength >> 8));
    hiding.push_back(static_cast<uint8_t>(commentLength));
    hiding.insert(hiding.end(), thumbnail().begin(), thumbnail().end());
    hiding.insert(hiding.end(), {0xFF, 0xD9});
    RawFile file(rawHeader(true, 1));
    file.filler(10).jpeg(hiding).filler(10).jpeg(tiny()).filler(10).jpeg(restart()).filler(4);
    const auto found = candidatesOf(file);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].offset, file.offsets[2]);
}

TEST_F(RawPreviewTest, PreviewMetadataIsReadOnlyWhenTheRawHeaderSaysOrientationOne) {
    struct Case {
        const char* name;
        Bytes header;
        bool metadataRead;
        uint32_t orientation;
    };
    const std::vector<Case> cases = {
        {"II orientation 6", rawHeader(true, 6), false, 6},
        {"MM orientation 5", rawHeader(false, 5), false, 5},
        {"orientation 1", rawHeader(true, 1), true, 3},
        {"orientation 0 reads as 1", rawHeader(false, 0), true, 3},
        {"orientation 9 reads as 1", rawHeader(true, 9), true, 3},
        {"no TIFF header", Bytes{'F', 'U', 'J', 'I', 'F', 'I', 'L', 'M', 'C', 'C', 'D', '-', 'R', 'A', 'W', ' '}, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawFile file(c.header);
        file.filler(100).jpeg(thumbnail()).filler(100).jpeg(preview()).filler(100);
        RecordingPlatform rec;
        LoadedImage image;
        ASSERT_TRUE(decodeRawPreviewBytes(file.view(), image, rec.platform));
        EXPECT_EQ(image.orientation, c.orientation);
        ASSERT_EQ(rec.metadataRead.size(), c.metadataRead ? 1u : 0u);
        if (c.metadataRead) {
            EXPECT_EQ(rec.metadataRead[0], preview());  // the chosen stream, not the file
            EXPECT_EQ(image.metadataLines.size(), 1u);
        } else {
            EXPECT_TRUE(image.metadataLines.empty());
        }
    }
    // Without a metadata reader (natively) orientation 1 simply stays.
    RawFile file(rawHeader(true, 1));
    file.filler(100).jpeg(thumbnail()).filler(4);
    LoadedImage image;
    ASSERT_TRUE(decodeRawPreviewBytes(file.view(), image, defaultImagingPlatform()));
    EXPECT_EQ(image.orientation, 1u);
}

TEST_F(RawPreviewTest, FailsWithoutCandidatesOrWhenTheChosenStreamFails) {
    RecordingPlatform rec;
    LoadedImage image;
    RawFile none(rawHeader(true, 6));
    none.filler(5000).jpeg(tiny()).filler(10);
    EXPECT_FALSE(decodeRawPreviewBytes(none.view(), image, rec.platform));
    EXPECT_TRUE(rec.decoded.empty());
    EXPECT_FALSE(decodeRawPreviewBytes(ByteView(), image, rec.platform));

    // The chosen stream fails to decode: no other candidate is tried.
    RawFile two(rawHeader(true, 6));
    two.filler(10).jpeg(thumbnail()).filler(10).jpeg(preview()).filler(10);
    rec.decodeSucceeds = false;
    EXPECT_FALSE(decodeRawPreviewBytes(two.view(), image, rec.platform));
    EXPECT_EQ(rec.decoded.size(), 1u);
    EXPECT_TRUE(image.frames.empty());
    EXPECT_FALSE(image.isRawPreview);
    EXPECT_EQ(image.orientation, 1u);
}

TEST_F(RawPreviewTest, RepeatedStartMarkersDoNotChangeWhatIsFound) {
    // Thousands of "start of image, start of scan" pairs whose walks all run on to the same dead
    // end (a segment that lands on a byte that is no marker); then, separately, a run of them that
    // ends in an end-of-image marker within 1000 bytes. The real streams behind are still found.
    const Bytes unit = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02};
    const Bytes deadEnd = {0xFF, 0xC4, 0x00, 0x04, 0x00, 0x00, 0x00};
    RawFile abandoned(rawHeader(true, 1));
    for (int i = 0; i < 4000; ++i) abandoned.bytes.insert(abandoned.bytes.end(), unit.begin(), unit.end());
    abandoned.bytes.insert(abandoned.bytes.end(), deadEnd.begin(), deadEnd.end());
    abandoned.filler(50).jpeg(thumbnail()).filler(10);
    auto found = candidatesOf(abandoned);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].offset, abandoned.offsets[0]);

    RawFile shortStreams(rawHeader(true, 1));
    for (int i = 0; i < 160; ++i) shortStreams.bytes.insert(shortStreams.bytes.end(), unit.begin(), unit.end());
    shortStreams.bytes.insert(shortStreams.bytes.end(), {0xFF, 0xD9});
    shortStreams.filler(50).jpeg(restart()).filler(10).jpeg(thumbnail()).filler(10);
    found = candidatesOf(shortStreams);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].offset, shortStreams.offsets[0]);
    EXPECT_EQ(found[1].offset, shortStreams.offsets[1]);
}

TEST(RawTiffOrientation, ReadsOnlyTheFirstDirectoryAndYieldsOneOnAnyDoubt) {
    std::vector<Entry> manyOthers(199, Entry{0x0100, 4, 1, 1});
    std::vector<Entry> at199 = manyOthers;
    at199.push_back({0x0112, 3, 1, 7});
    std::vector<Entry> at200 = at199;
    at200.insert(at200.begin(), Entry{0x0101, 4, 1, 1});

    Bytes unknownOrder = tiffHeader(true, {{0x0112, 3, 1, 6}});
    unknownOrder[0] = unknownOrder[1] = 'X';
    Bytes cutInEntry = tiffHeader(true, {{0x0100, 4, 1, 1}, {0x0112, 3, 1, 6}});
    cutInEntry.resize(8 + 2 + 12 + 10);  // the tag is inside, its value field is not
    Bytes countTooLarge = tiffHeader(false, {{0x0100, 4, 1, 1}});
    countTooLarge[9] = 50;
    countTooLarge.resize(40, 0x01);
    Bytes farDirectory = tiffHeader(true, {{0x0112, 3, 1, 6}});
    farDirectory[4] = static_cast<uint8_t>(farDirectory.size() - 1);
    // The directory at offset 0: its count is "II" and its first entry's tag is the version
    // field, which nobody checks. Readable at 16 bytes, refused at 15.
    const Bytes sixteen = {'I', 'I', 0x12, 0x01, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0};
    const Bytes fifteen(sixteen.begin(), sixteen.end() - 1);

    struct Case {
        const char* name;
        Bytes file;
        uint32_t expected;
    };
    const std::vector<Case> cases = {
        {"II, 6", tiffHeader(true, {{0x0112, 3, 1, 6}}), 6},
        {"MM, 8 behind other entries", tiffHeader(false, {{0x0100, 4, 1, 1}, {0x0101, 3, 1, 2}, {0x0112, 3, 1, 8}}), 8},
        {"directory behind a gap", tiffHeader(false, {{0x0112, 3, 1, 2}}, 5), 2},
        {"value 0", tiffHeader(true, {{0x0112, 3, 1, 0}}), 1},
        {"value 9", tiffHeader(false, {{0x0112, 3, 1, 9}}), 1},
        {"II LONG: the low half comes first", tiffHeader(true, {{0x0112, 4, 3, 4}}), 4},
        {"MM LONG: the high half comes first", tiffHeader(false, {{0x0112, 4, 3, 4}}), 1},
        {"only the first orientation entry counts", tiffHeader(true, {{0x0112, 3, 1, 12}, {0x0112, 3, 1, 5}}), 1},
        {"entry 199 is read", tiffHeader(true, at199), 7},
        {"entry 200 is not", tiffHeader(true, at200), 1},
        {"unknown byte order", unknownOrder, 1},
        {"orientation entry cut off", cutInEntry, 1},
        {"count beyond the file", countTooLarge, 1},
        {"directory at the last byte", farDirectory, 1},
        {"16 bytes", sixteen, 6},
        {"15 bytes", fifteen, 1},
        {"empty", Bytes(), 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rawTiffOrientation(ByteView(c.file.data(), c.file.size())), c.expected) << c.name;
    }
}

TEST_F(RawPreviewTest, EveryPrefixFailsCleanlyOrDecodes) {
    RawFile file(rawHeader(false, 3));
    file.filler(30).jpeg(tiny()).filler(3).jpeg(tinyOfLength(1200)).filler(7);
    const DecodeFn viaImage = [](ByteView bytes, Frame& frame) {
        LoadedImage image;
        if (!decodeRawPreviewBytes(bytes, image, defaultImagingPlatform())) return false;
        EXPECT_EQ(image.orientation, 3u);
        frame = std::move(image.frames.at(0));
        return true;
    };
    // Only prefixes that keep two bytes behind the long stream's end marker find it.
    EXPECT_EQ(truncationSweep(viaImage, file.bytes), 6u);
    EXPECT_EQ(rawTiffOrientation(file.view()), 3u);
}

TEST_F(RawPreviewTest, ANefFileGoesThroughTheRawPreview) {
    TempDir dir;
    RawFile file(rawHeader(false, 6));
    file.filler(500).jpeg(thumbnail()).filler(900).jpeg(preview()).filler(64);
    writeBytes(dir.file("DSC_0001.NEF"), file.bytes);
    RawFile empty(rawHeader(true, 1));
    empty.filler(4000);
    writeBytes(dir.file("empty.nef"), empty.bytes);

    // Natively there is no platform decoder: the preview is the route.
    LoadedImage image;
    std::wstring failure;
    ASSERT_TRUE(loadImage(fromUtf8(dir.file("DSC_0001.NEF")), true, image, failure));
    EXPECT_EQ(image.formatName, L"RAW (embedded JPEG preview)");
    EXPECT_TRUE(image.isRawPreview);
    EXPECT_EQ(image.orientation, 6u);
    ASSERT_EQ(image.frames.size(), 1u);
    EXPECT_EQ(image.frames[0].width, 480);
    EXPECT_FALSE(image.hasTransparency);

    // A platform that opens the file with its TIFF decoder is only asked when there is no preview.
    int platformDecodes = 0;
    ImagingPlatform platform = defaultImagingPlatform();
    platform.openDecoder = [](const std::wstring&) { return std::make_shared<int>(0); };
    platform.isTiffOrJpegContainer = [](const PlatformDecoder&) { return true; };
    platform.decode = [&](const PlatformDecoder&, bool, LoadedImage& out) {
        ++platformDecodes;
        Frame frame;
        allocateFrame(frame, 3, 2);
        out.frames.push_back(std::move(frame));
        out.formatName = L"TIFF";
        return true;
    };
    ASSERT_TRUE(loadImage(fromUtf8(dir.file("DSC_0001.NEF")), true, image, failure, platform));
    EXPECT_EQ(platformDecodes, 0);
    EXPECT_TRUE(image.isRawPreview);
    ASSERT_TRUE(loadImage(fromUtf8(dir.file("empty.nef")), true, image, failure, platform));
    EXPECT_EQ(platformDecodes, 1);
    EXPECT_EQ(image.formatName, L"TIFF");
    EXPECT_FALSE(image.isRawPreview);

    EXPECT_FALSE(decodeRawPreview(fromUtf8(dir.file("missing.nef")), image, defaultImagingPlatform()));
}
