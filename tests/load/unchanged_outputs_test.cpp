// The rewritten inner loops of the ILBM decoder and the tone mapping against the frames the
// previous loops made from the same files (tests/fixtures/unchanged): ILBM byte for byte, tone
// mapping within 1 per channel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "decoders/ilbm.h"
#include "load/dispatcher.h"
#include "core/text.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

// A frame saved as P7 with tuple type BGRA_PREMULTIPLIED.
bool readFramePam(const std::string& path, Frame& frame) {
    const std::vector<uint8_t> bytes = readBytes(path);
    const std::string text(bytes.begin(), bytes.end());
    // The whole file is held as a string so the header can be searched. The pixel bytes begin
    // right after this seven-character marker, which is where the 7 added to end below comes from.
    const size_t end = text.find("ENDHDR\n");
    if (end == std::string::npos) return false;
    // Reads one header number. The leading newline and trailing space make the name match as a
    // whole word at the start of a line, and a match beyond ENDHDR is pixel data, so it counts as
    // missing (-1). For "\nWIDTH 40" the number starts at + 5 + 2, past the newline, the name and
    // the space.
    auto field = [&](const char* name) {
        const size_t at = text.find(std::string("\n") + name + " ");
        return at == std::string::npos || at > end ? -1 : std::atoi(text.c_str() + at + std::strlen(name) + 2);
    };
    frame.width = field("WIDTH");
    frame.height = field("HEIGHT");
    // A missing field arrives here as -1 and fails the range test. A missing tuple type gives
    // npos, which is greater than end, so it is refused too.
    if (frame.width < 1 || frame.height < 1 || text.find("TUPLTYPE BGRA_PREMULTIPLIED") > end) return false;
    frame.pixels.assign(bytes.begin() + static_cast<std::ptrdiff_t>(end + 7), bytes.end());
    // The payload must be exactly four bytes per pixel, so a truncated file and one with trailing
    // bytes both fail.
    return frame.pixels.size() == static_cast<size_t>(frame.width) * frame.height * 4;
}

// Inputs that exist: the fuzz seeds of the kinds named, then the inputs in the fixtures folder.
std::vector<std::string> inputs(const std::vector<std::string>& corpora, const std::vector<std::string>& own) {
    namespace fs = std::filesystem;
    std::vector<std::string> out;
    for (const std::string& corpus : corpora) {
        for (const auto& entry : fs::directory_iterator(std::string(LUMORA_SOURCE_DIR) + "/fuzz/corpus/" + corpus)) {
            const std::string name = entry.path().filename().string();
            // From the netpbm seeds only the .pfm files are taken, as these hold floating-point
            // samples; the other corpora give every entry. Directory order is unspecified, so the
            // tests identify each input by its path in the failure message.
            if (corpus != "netpbm" || name.ends_with(".pfm")) out.push_back(entry.path().string());
        }
    }
    for (const std::string& name : own) out.push_back(fixturePath("unchanged/" + name));
    return out;
}

// Finds the stored frame by file name alone: "ilbm-" and ".../odd8.iff" give
// unchanged/ilbm-odd8.iff.pam. A failed read is recorded but does not stop the test here; the
// caller's size checks come next.
Frame expected(const std::string& prefix, const std::string& input) {
    Frame frame;
    const std::string name = std::filesystem::path(input).filename().string();
    EXPECT_TRUE(readFramePam(fixturePath("unchanged/" + prefix + name + ".pam"), frame)) << name;
    return frame;
}

}  // namespace

TEST(UnchangedOutputs, IlbmFramesAreByteForByteTheSame) {
    const auto files = inputs({"ilbm"}, {"odd8.iff", "odd.ham8", "odd24.iff", "oddmask.iff"});
    // Four inputs are named above, so at least eight must come from the corpus. Without this floor
    // an emptied seed folder would let the loop pass with little compared.
    ASSERT_GE(files.size(), 12u);
    for (const std::string& input : files) {
        const std::vector<uint8_t> bytes = readBytes(input);
        Frame frame;
        bool transparency = false;
        ASSERT_TRUE(decodeIlbm(ByteView(bytes.data(), bytes.size()), frame, transparency)) << input;
        const Frame before = expected("ilbm-", input);
        ASSERT_EQ(frame.width, before.width) << input;
        ASSERT_EQ(frame.height, before.height) << input;
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both pixel buffers.
        EXPECT_TRUE(frame.pixels == before.pixels) << input;
    }
}

TEST(UnchangedOutputs, ToneMappedFramesDifferByAtMostOnePerChannel) {
    const auto files = inputs({"exr", "hdr", "netpbm"}, {"wide.pfm"});
    // One named input plus at least eight seeds.
    ASSERT_GE(files.size(), 9u);
    for (const std::string& input : files) {
        LoadedImage image;
        std::wstring error;
        ASSERT_TRUE(loadImage(fromUtf8(input), false, image, error)) << input;
        const Frame& frame = image.frames.front();
        const Frame before = expected("tone-", input);
        ASSERT_EQ(frame.width, before.width) << input;
        ASSERT_EQ(frame.height, before.height) << input;
        // The loop below indexes both buffers by one counter, so their lengths must agree first.
        ASSERT_EQ(frame.pixels.size(), before.pixels.size()) << input;
        int worst = 0;
        size_t differing = 0;
        for (size_t i = 0; i < frame.pixels.size(); ++i) {
            // The bytes are promoted to int before the subtraction, so 3 - 5 is -2 and its
            // absolute value 2, with no wrap to 254.
            const int d = std::abs(frame.pixels[i] - before.pixels[i]);
            worst = std::max(worst, d);
            differing += d != 0;
        }
        EXPECT_LE(worst, 1) << input << ": " << differing << " channel values differ";
    }
}
