// Stepping through frames and pages, the animation timer's period and the details scroll.
#include <gtest/gtest.h>

#include "viewer/keys.h"
#include "viewer/navigation.h"

using namespace lumora;

// Calls the navigation functions with plain numbers, without a window, and compares the results
// with worked values. Frames wrap round, while pages and the details scroll stop at their ends.
// The play count is the one value the functions carry from call to call; the caller owns it and
// animationPlayedOut updates it.
TEST(ViewerNavigation, FramesWrapAndHomeEndGoToTheEnds) {
    struct Case {
        int32_t frame, delta, count, expected;
    };
    // C++ remainders keep the sign, so going back past zero needs a correction: 0 - 7 is -7, -7 %
    // 3 is -1, and the frame wanted is 2.
    const Case cases[] = {
        {2, 1, 3, 0},   {0, -1, 3, 2},  {1, 1, 3, 2},   {1, -1, 3, 0}, {0, -7, 3, 2}, {0, 7, 3, 1},
        // Home and End: the first and the last frame, also where the wrap-around would stay put.
        {1, -kHomeEndStep, 3, 0}, {0, kHomeEndStep, 3, 2}, {2, -kHomeEndStep, 4, 0}, {1, kHomeEndStep, 4, 3},
        {3, kHomeEndStep, 5, 4},  {4, -kHomeEndStep, 5, 0}, {1, kHomeEndStep, 2, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(frameAfterStep(c.frame, c.delta, c.count), c.expected) << c.frame << " " << c.delta << " of " << c.count;
}

TEST(ViewerNavigation, PagesClampAtBothEnds) {
    EXPECT_EQ(pageAfterStep(3, 1, 4), 3) << "Right on the last page stays";
    EXPECT_EQ(pageAfterStep(0, -1, 4), 0);
    EXPECT_EQ(pageAfterStep(1, 1, 4), 2);
    EXPECT_EQ(pageAfterStep(2, -kHomeEndStep, 4), 0);
    EXPECT_EQ(pageAfterStep(0, kHomeEndStep, 4), 3);
    EXPECT_EQ(pageAfterStep(0, kHomeEndStep, 1), 0);
    // The start is 647 below the int32_t maximum, so a larger step added in 32 bits would
    // overflow, which is undefined for signed numbers.
    EXPECT_EQ(pageAfterStep(2147483000, kHomeEndStep, 5), 4) << "no overflow";
}

TEST(ViewerNavigation, AnimationLoopsAndTimerHasA20MsFloor) {
    EXPECT_EQ(nextAnimationFrame(0, 3), 1);
    EXPECT_EQ(nextAnimationFrame(2, 3), 0);
    struct Case {
        uint32_t delay, period;
    };
    const Case cases[] = {{0, 20},   {10, 20},  {19, 20}, {20, 20}, {21, 21}, {100, 100},
                          {0x7FFFFFFFu, 0x7FFFFFFFu}, {0x80000000u, 20}, {0xFFFFFFFFu, 20}};
    // Delays under 20 are raised to 20, and so are those from 0x80000000 up, which would be
    // negative as signed 32-bit values.
    for (const Case& c : cases) EXPECT_EQ(frameTimerPeriod(c.delay), c.period) << c.delay;
}

TEST(ViewerNavigation, AnimationStopsAfterTheFilesPlays) {
    // Three frames played twice: the ticks on frames 0, 1, 2, 0, 1, then 2 ends the second play.
    uint32_t plays = 0;
    int32_t frame = 0;
    int ticks = 0;
    // The check comes before the step because a play is counted on leaving its last frame. The cap
    // of 100 ends the loop if the check never succeeds.
    while (!animationPlayedOut(frame, 3, 2, plays) && ticks < 100) {
        frame = nextAnimationFrame(frame, 3);
        ++ticks;
    }
    EXPECT_EQ(ticks, 5);
    EXPECT_EQ(frame, 2);
    EXPECT_EQ(plays, 2u);
    // A loop count of 0 plays for ever.
    plays = 0;
    // Plays are still counted when there is no limit: 30 calls pass frame 2 ten times.
    for (int i = 0; i < 30; ++i) EXPECT_FALSE(animationPlayedOut(i % 3, 3, 0, plays));
    EXPECT_EQ(plays, 10u);
}

TEST(ViewerNavigation, DetailsScrollThreeLinesANotchWithinTheLines) {
    EXPECT_EQ(scrollDetails(0, -120, 10), 3);  // backward scrolls down
    EXPECT_EQ(scrollDetails(0, 0, 10), 3);     // a zero delta counts as backward
    EXPECT_EQ(scrollDetails(3, 120, 10), 0);
    EXPECT_EQ(scrollDetails(1, 240, 10), 0);
    EXPECT_EQ(scrollDetails(8, -120, 10), 9) << "at most the last line";
    EXPECT_EQ(scrollDetails(9, -120, 10), 9);
    EXPECT_EQ(scrollDetails(0, -120, 0), 0) << "no lines";
    EXPECT_EQ(scrollDetails(50, 120, 10), 9) << "past the end comes back within";
}

TEST(ViewerNavigation, ReloadKeepsTheFrameOrTakesTheLastOne) {
    struct Case {
        size_t remembered, frames, want;
    };
    // With 0 frames the result is 0; an unsigned 0 - 1 would wrap to a huge index.
    for (const Case& c : {Case{0, 1, 0}, Case{2, 4, 2}, Case{3, 4, 3}, Case{4, 4, 3}, Case{7, 1, 0}, Case{5, 0, 0}}) {
        EXPECT_EQ(frameIndexAfterReload(c.remembered, c.frames), c.want) << c.remembered << " of " << c.frames;
    }
}
