#include <gtest/gtest.h>

#include "core/recycled_buffer.h"

using namespace lumora;

// The memory given back serves the next take that fits in it, zeroed; a larger request, or a
// buffer over the limit, gets memory of its own.
TEST(RecycledBuffer, TheBufferGivenBackServesTheNextTakeThatFits) {
    std::vector<uint8_t> first = takeRecycledBuffer(1 << 20);
    first.assign(first.size(), 0xAB);
    const uint8_t* memory = first.data();
    recycleBuffer(first);
    EXPECT_TRUE(first.empty());

    std::vector<uint8_t> smaller = takeRecycledBuffer(4096);
    EXPECT_EQ(smaller.data(), memory);
    EXPECT_EQ(smaller.size(), 4096u);
    EXPECT_EQ(smaller[0], 0);
    EXPECT_EQ(smaller[4095], 0);
    std::vector<uint8_t> nothingKept = takeRecycledBuffer(16);
    EXPECT_NE(nothingKept.data(), memory);

    recycleBuffer(smaller);
    std::vector<uint8_t> larger = takeRecycledBuffer((1 << 20) + 1);
    EXPECT_NE(larger.data(), memory) << "a request larger than the kept buffer";
    std::vector<uint8_t> again = takeRecycledBuffer(100);
    EXPECT_EQ(again.data(), memory) << "the kept buffer stayed for a take that fits";

    recycleBuffer(again);
    std::vector<uint8_t> huge(kMaxRecycledBytes + 1);
    recycleBuffer(huge);  // larger than the one kept, but over the limit: freed
    std::vector<uint8_t> afterHuge = takeRecycledBuffer(100);
    EXPECT_EQ(afterHuge.data(), memory) << "a buffer over the limit does not displace the one kept";
}
