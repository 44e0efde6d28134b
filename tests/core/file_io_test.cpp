// Reading files: a whole file, and every byte of a reader or nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/file_io.h"
#include "core/text.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

using Bytes = std::vector<uint8_t>;

}  // namespace

// Multiplying by 7 makes the bytes run through all 256 values before the pattern repeats, so a
// lost or shifted piece shows up unless its length is a multiple of 256.
TEST(ReadWholeFile, ReadsEveryByteOrFails) {
    TempDir dir;
    std::vector<uint8_t> data(70000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    writeBytes(dir.file("d.bin"), data);
    std::vector<uint8_t> got;
    ASSERT_TRUE(readWholeFile(fromUtf8(dir.file("d.bin")), kMaxFileBytes, got));
    EXPECT_EQ(got, data);
    EXPECT_FALSE(readWholeFile(fromUtf8(dir.file("none.bin")), kMaxFileBytes, got));
    EXPECT_FALSE(readWholeFile(fromUtf8(dir.path()), kMaxFileBytes, got)) << "a folder is not a file";
}

TEST(ReadAllBytes, EveryByteOrNothing) {
    const Bytes source = {1, 2, 3, 4, 5, 6, 7};
    size_t at = 0;
    // Hands out at most two bytes a call, so the seven bytes arrive as 2, 2, 2 and 1, and further
    // calls return 0 for the end.
    auto twoAtATime = [&](uint8_t* into, size_t count) -> int64_t {
        const size_t n = std::min<size_t>({count, 2, source.size() - at});
        std::memcpy(into, source.data() + at, n);
        at += n;
        return static_cast<int64_t>(n);
    };
    Bytes got;
    EXPECT_TRUE(readAllBytes(source.size(), twoAtATime, got));
    EXPECT_EQ(got, source);
    // The reader keeps its position in this captured variable, so it has to be rewound before the
    // second run.
    at = 0;
    EXPECT_FALSE(readAllBytes(source.size() + 3, twoAtATime, got));  // the file ends early
    // The vector still held the seven bytes of the first run, so finding it empty shows that a
    // failure clears it.
    EXPECT_TRUE(got.empty());
    EXPECT_FALSE(readAllBytes(5, [](uint8_t*, size_t) -> int64_t { return -1; }, got));  // an error
    EXPECT_TRUE(got.empty());
}
