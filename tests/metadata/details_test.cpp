// The details panel's lines: order, labels, conditions, the size text, and the file-size seam
// both faked and through the real file system.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/text.h"
#include "metadata/details.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

// The pixels stay empty: these tests need a frame's dimensions, not its contents.
Frame sized(int32_t w, int32_t h) {
    Frame f;
    f.width = w;
    f.height = h;
    return f;
}

// Captures the number by value, as the returned function outlives this call.
FileSizeFn sizeOf(uint64_t bytes) {
    return [bytes](const std::wstring&, uint64_t& size) {
        size = bytes;
        return true;
    };
}

// Stands for a file whose size cannot be read. The size line is then left out and later lines move
// up one: the format is at index 1 and the dimensions are at index 2.
const FileSizeFn noFile = [](const std::wstring&, uint64_t&) { return false; };

// Sets just the path, format and frames; a test fills in the other fields it needs, and the rest
// keep their defaults, such as no transparency.
LoadedImage picture(const std::wstring& path, std::vector<Frame> frames) {
    LoadedImage image;
    image.path = path;
    image.formatName = L"TIFF";
    image.frames = std::move(frames);
    return image;
}

std::string joined(const std::vector<std::wstring>& lines) {
    std::string text;
    for (const auto& l : lines) text += toUtf8(l) + "\n";
    return text;
}

}  // namespace

TEST(DetailsText, SizeTextUsesBinaryUnits) {
    struct Case { uint64_t bytes; const wchar_t* want; };
    // Sizes up to and including 1048576 bytes are given in KB with one decimal, and one byte more
    // switches to MB with two. 1023 / 1024 is 0.999, which rounds to 1.0. The last case needs more
    // than 32 bits and shows that MB is the largest unit: 5368709120 / 1048576 = 5120.
    const Case cases[] = {
        {0, L"0.0 KB"},          {1, L"0.0 KB"},          {1023, L"1.0 KB"},
        {1536, L"1.5 KB"},       {1048576, L"1024.0 KB"}, {1048577, L"1.00 MB"},
        {1572864, L"1.50 MB"},   {5368709120ull, L"5120.00 MB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatFileSize(c.bytes), c.want) << c.bytes;
        LoadedImage image = picture(L"C:\\pictures\\a.tif", {sized(4, 3)});
        const std::vector<std::wstring> lines = buildDetailsLines(image, 0, sizeOf(c.bytes));
        ASSERT_GE(lines.size(), 2u);
        // The size is the second line, straight after the file name.
        EXPECT_EQ(lines[1], std::wstring(L"Size:  ") + c.want);
    }
}

TEST(DetailsText, EveryLineInOrder) {
    LoadedImage image = picture(L"C:\\pictures\\scan.tif", {sized(20, 10), sized(30, 15), sized(40, 20)});
    image.pixelFormatText = L"24bpp BGR (24 bpp)";
    image.hasTransparency = true;
    image.colorProfileText = L"Adobe RGB (1998)";
    image.isRawPreview = true;
    image.metadataLines = {L"Make = ExampleCam", L"exif/ISO = 200"};
    // Counts the size lookups, so that building the lines once is held to asking the file system
    // once.
    int calls = 0;
    const FileSizeFn counted = [&calls](const std::wstring& path, uint64_t& size) {
        ++calls;
        // The lookup gets the full path, although the File line shows the name alone.
        EXPECT_EQ(path, L"C:\\pictures\\scan.tif");
        size = 1536;
        return true;
    };
    // The blank line and the heading belong to the metadata block. No detailsHeading is set here,
    // so the general heading appears.
    const std::vector<std::wstring> want = {
        L"File:  scan.tif",
        L"Size:  1.5 KB",
        L"Format:  TIFF",
        L"Dimensions:  30 x 15 px",
        L"Frames:  3",
        L"Pixel format:  24bpp BGR (24 bpp)",
        L"Transparency:  yes",
        L"Color profile:  Adobe RGB (1998)",
        L"Note: showing the JPEG preview embedded in the RAW file",
        L"",
        L"Metadata (Exif / XMP / IPTC / comments)",
        L"Make = ExampleCam",
        L"exif/ISO = 200",
    };
    // Frame index 1 selects the 30 x 15 frame for the dimensions, while the frames line still
    // counts all three.
    EXPECT_EQ(buildDetailsLines(image, 1, counted), want);
    EXPECT_EQ(calls, 1);
}

TEST(DetailsText, LinesThatDependOnTheirConditions) {
    // A single frame with no optional fields: no frames line, nothing after transparency.
    LoadedImage single = picture(L"C:\\a\\b.png", {sized(67, 45)});
    // Replaces the TIFF that picture() fills in.
    single.formatName = L"PNG";
    const std::vector<std::wstring> plain = {L"File:  b.png", L"Size:  0.0 KB", L"Format:  PNG",
                                             L"Dimensions:  67 x 45 px", L"Transparency:  no"};
    EXPECT_EQ(buildDetailsLines(single, 0, sizeOf(0)), plain);

    // A heading alone shows nothing; the colour profile then closes the list.
    single.detailsHeading = L"Amiga icon details";
    single.colorProfileText = L"sRGB";
    std::vector<std::wstring> lines = buildDetailsLines(single, 0, sizeOf(0));
    EXPECT_EQ(lines.back(), L"Color profile:  sRGB") << joined(lines);

    // The decoder's own heading above its lines.
    single.metadataLines = {L"Type = Tool"};
    lines = buildDetailsLines(single, 0, sizeOf(0));
    ASSERT_GE(lines.size(), 3u);
    // Counted from the end because the colour profile set earlier still adds its line above this
    // block.
    EXPECT_EQ(lines[lines.size() - 3], L"");
    EXPECT_EQ(lines[lines.size() - 2], L"Amiga icon details");
    EXPECT_EQ(lines.back(), L"Type = Tool");

    // Twelve animation frames.
    LoadedImage gif = picture(L"anim.gif", std::vector<Frame>(12, sized(30, 20)));
    gif.isAnimation = true;
    lines = buildDetailsLines(gif, 0, sizeOf(100));
    EXPECT_NE(std::find(lines.begin(), lines.end(), L"Frames:  12  (animation)"), lines.end()) << joined(lines);
    EXPECT_EQ(lines[0], L"File:  anim.gif");
}

TEST(DetailsText, FileNamesAfterTheLastBackslashOnly) {
    struct Case { const wchar_t* path; const wchar_t* want; };
    // Only a backslash separates folders. A path with forward slashes is shown whole, a mixed one
    // keeps what follows its last backslash, and a path ending in a backslash leaves an empty name
    // but still a File line.
    const Case cases[] = {
        {L"C:\\pictures\\cat.jpg", L"File:  cat.jpg"},
        {L"/home/user/pictures/cat.jpg", L"File:  /home/user/pictures/cat.jpg"},
        {L"C:\\pictures/sub/cat.jpg", L"File:  pictures/sub/cat.jpg"},
        {L"cat.jpg", L"File:  cat.jpg"},
        {L"C:\\pictures\\", L"File:  "},
    };
    for (const Case& c : cases) {
        LoadedImage image = picture(c.path, {sized(1, 1)});
        EXPECT_EQ(buildDetailsLines(image, 0, noFile).at(0), c.want);
    }
}

TEST(DetailsText, FrameIndexOutsideTheFramesLeavesOutDimensions) {
    LoadedImage image = picture(L"C:\\p.tif", {sized(20, 10), sized(30, 15)});
    // One below the range, the first index past two frames, one far beyond and the lowest possible
    // value. Each must drop the dimensions line without touching a frame, and the other lines stay
    // as they are.
    for (int32_t index : {-1, 2, 1000, INT32_MIN}) {
        const std::vector<std::wstring> lines = buildDetailsLines(image, index, noFile);
        const std::vector<std::wstring> want = {L"File:  p.tif", L"Format:  TIFF", L"Frames:  2", L"Transparency:  no"};
        EXPECT_EQ(lines, want) << index;
    }
    // The same picture with a valid index has the line back, between the format and the frame
    // count.
    EXPECT_EQ(buildDetailsLines(image, 0, noFile).at(2), L"Dimensions:  20 x 10 px");
}

// A picture shown reduced to fit the memory limit gives its own size, for its first frame (the
// one reduced); its other pages are as decoded.
TEST(DetailsText, ReducedPictureGivesItsOwnSize) {
    LoadedImage image = picture(L"C:\\huge.tif", {sized(2000, 1250), sized(30, 15)});
    image.reducedToFit = true;
    image.fullWidth = 40000;
    image.fullHeight = 25000;
    // The full size replaces the decoded 2000 x 1250 for index 0 only; index 1 keeps its own 30 x
    // 15.
    EXPECT_EQ(buildDetailsLines(image, 0, noFile).at(2), L"Dimensions:  40000 x 25000 px");
    EXPECT_EQ(buildDetailsLines(image, 1, noFile).at(2), L"Dimensions:  30 x 15 px");
    // The full size fields stay filled in, so this shows that the flag decides and not their being
    // non-zero.
    image.reducedToFit = false;
    EXPECT_EQ(buildDetailsLines(image, 0, noFile).at(2), L"Dimensions:  2000 x 1250 px");
}

TEST(DetailsText, SizeComesFromTheFileSystem) {
    TempDir dir;
    struct Case { size_t bytes; const wchar_t* want; };
    const Case cases[] = {{0, L"Size:  0.0 KB"}, {1536, L"Size:  1.5 KB"},
                          {1048576, L"Size:  1024.0 KB"}, {1048577, L"Size:  1.00 MB"}};
    // Repeats both sides of the KB to MB switch with real files. Leaving out the third argument of
    // buildDetailsLines selects the lookup that reads the file on disk.
    for (const Case& c : cases) {
        const std::string path = dir.file("f" + std::to_string(c.bytes) + ".bin");
        writeBytes(path, std::vector<uint8_t>(c.bytes, 0x5A));
        LoadedImage image = picture(fromUtf8(path), {sized(2, 2)});
        const std::vector<std::wstring> lines = buildDetailsLines(image, 0);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[1], c.want) << joined(lines);
    }

    // Deleted after loading: no size line, everything else stays.
    const std::string gone = dir.file("gone.tif");
    writeBytes(gone, std::vector<uint8_t>(10, 1));
    LoadedImage image = picture(fromUtf8(gone), {sized(2, 2)});
    image.metadataLines = {L"Make = ExampleCam"};
    // Taken while the file still exists, so the count includes the size line. One line fewer
    // afterwards means that nothing else was lost with it.
    const size_t before = buildDetailsLines(image, 0).size();
    ASSERT_EQ(std::remove(gone.c_str()), 0);
    // The image holds the path and not the size, so the size is looked up again each time the
    // lines are built and the removal shows at once.
    const std::vector<std::wstring> after = buildDetailsLines(image, 0);
    EXPECT_EQ(after.size(), before - 1);
    // A prefix test on every line, so a size line moved to another position would be caught too.
    for (const auto& line : after) EXPECT_NE(line.rfind(L"Size:", 0), 0u) << toUtf8(line);
    EXPECT_EQ(after.at(1), L"Format:  TIFF");
    EXPECT_EQ(after.back(), L"Make = ExampleCam");
}
