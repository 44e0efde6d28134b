/*
 * Index arithmetic without stored state: the caller keeps the current frame, page, scroll position
 * and play count. Frames wrap around while pages and details lines clamp, and index sums are
 * widened to 64 bits so they cannot overflow first.
 */
#include "viewer/navigation.h"

#include <algorithm>

#include "viewer/keys.h"

namespace lumora {

size_t frameIndexAfterReload(size_t remembered, size_t frameCount) {
    return frameCount == 0 ? 0 : std::min(remembered, frameCount - 1);
}

int32_t frameAfterStep(int32_t frameIndex, int32_t delta, int32_t frameCount) {
    if (frameCount < 1) return 0;
    if (delta <= -kHomeEndStep) return 0;
    if (delta >= kHomeEndStep) return frameCount - 1;
    // Stepping -1 from frame 0 of 5 leaves remainder -1; adding n gives 4, and the outer % folds 5
    // to 9 back to 0 to 4.
    const int64_t n = frameCount;
    // % truncates toward zero, so the remainder keeps the sign of the dividend.
    return static_cast<int32_t>((n + (static_cast<int64_t>(frameIndex) + delta) % n) % n);
}

int32_t pageAfterStep(int32_t pageIndex, int32_t delta, int32_t pageCount) {
    int64_t target = static_cast<int64_t>(pageIndex) + delta;
    // The upper clamp must come first: with no pages it yields -1, which the lower one turns into
    // 0.
    if (target > static_cast<int64_t>(pageCount) - 1) target = static_cast<int64_t>(pageCount) - 1;
    if (target < 0) target = 0;
    return static_cast<int32_t>(target);
}

int32_t nextAnimationFrame(int32_t frameIndex, int32_t frameCount) {
    if (frameCount < 1) return 0;
    return static_cast<int32_t>((static_cast<int64_t>(frameIndex) + 1) % frameCount);
}

bool animationPlayedOut(int32_t frameIndex, int32_t frameCount, uint32_t loopCount, uint32_t& playsDone) {
    if (frameCount < 1 || frameIndex != frameCount - 1) return false;
    // Saturates, because wrapping to 0 would make a finished count look unfinished.
    if (playsDone < UINT32_MAX) ++playsDone;
    return loopCount > 0 && playsDone >= loopCount;
}

uint32_t frameTimerPeriod(uint32_t delayMs) {
    return static_cast<int32_t>(delayMs) <= static_cast<int32_t>(kMinFramePeriodMs) ? kMinFramePeriodMs : delayMs;
}

int32_t scrollDetails(int32_t scroll, int32_t wheelDelta, size_t lineCount) {
    // Only the sign of wheelDelta counts, not its size.
    int64_t next = static_cast<int64_t>(scroll) + (wheelDelta > 0 ? -3 : 3);
    if (next > static_cast<int64_t>(lineCount) - 1) next = static_cast<int64_t>(lineCount) - 1;
    if (next < 0) next = 0;
    return static_cast<int32_t>(next);
}

}  // namespace lumora
