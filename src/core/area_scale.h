// Scaling premultiplied BGRA pixels for display by averaging the source area under each target
// pixel (a box filter sized to the reduction). Reductions are exact area averages; enlargements
// blend at most two source pixels per axis. The vertical pass streams whole rows and vectorises.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumora {

struct PixelsIn {
    const uint8_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    size_t stride = 0;  // bytes from one row to the next
};

struct PixelsOut {
    uint8_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    size_t stride = 0;
};

// A rectangle in source pixel coordinates; fractional edges are weighted by their coverage.
struct SourceRect {
    double left = 0, top = 0, right = 0, bottom = 0;
};

// The part `from` of the source (clipped to it) spread over the whole target. False, with the
// target untouched, for empty sizes, an empty rectangle or a failed working allocation.
bool scaleArea(const PixelsIn& source, const SourceRect& from, const PixelsOut& target);

// The whole source into the whole target.
bool scaleArea(const PixelsIn& source, const PixelsOut& target);

// The whole source into the whole target, its rows shared out among up to `threads` threads
// (the calling one and others started for the call): each scales the source band under its
// target rows. Equal to scaleArea within one level (a band's weights are rounded on their own).
// Runs on the calling thread alone when no thread can be started or the target is small.
bool scaleAreaOnThreads(const PixelsIn& source, const PixelsOut& target, unsigned threads);

// The threads a display scaling uses: the processor's cores, at most 4.
unsigned displayScalingThreads();

}  // namespace lumora
