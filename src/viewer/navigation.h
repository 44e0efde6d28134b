// Moving through frames and pages, the animation timer's period and the details panel's scroll.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumora {

// The frame shown after stepping `delta` through `frameCount` frames: wraps around in both
// directions. A step of kHomeEndStep or more (Home, End) goes to the first or the last frame,
// as the key help promises, rather than to where the wrap-around would land.
int32_t frameAfterStep(int32_t frameIndex, int32_t delta, int32_t frameCount);

// The page shown after stepping `delta` through `pageCount` pages: clamped to the first and last.
int32_t pageAfterStep(int32_t pageIndex, int32_t delta, int32_t pageCount);

// The frame shown after the picture was loaded again (key C, a save's reload): the remembered
// frame stays, unless the picture now has fewer frames: then its last frame. `frameCount` is at
// least 1 after a successful load.
size_t frameIndexAfterReload(size_t remembered, size_t frameCount);

// The frame that follows on an animation tick (wraps around to the first).
int32_t nextAnimationFrame(int32_t frameIndex, int32_t frameCount);

// On an animation tick while `frameIndex` is shown: counts a play in `playsDone` when it is the
// last frame, and says whether the animation has now played the `loopCount` times its file asks
// for (it then stops on that last frame). A loop count of 0 plays for ever.
bool animationPlayedOut(int32_t frameIndex, int32_t frameCount, uint32_t loopCount, uint32_t& playsDone);

// Timer period of a frame: its delay, but at least 20 ms (the delay read as a signed value, so a
// delay past 2^31 counts as short).
inline constexpr uint32_t kMinFramePeriodMs = 20;
uint32_t frameTimerPeriod(uint32_t delayMs);

// The first details line shown after a wheel turn (three lines a notch), kept within the lines.
int32_t scrollDetails(int32_t scroll, int32_t wheelDelta, size_t lineCount);

}  // namespace lumora
