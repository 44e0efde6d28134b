// Scaling premultiplied BGRA pixels for display by averaging the source area under each target
// pixel (a box filter sized to the reduction). Reductions are exact area averages; enlargements
// blend at most two source pixels per axis. The vertical pass streams whole rows and vectorises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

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

// The largest size of a width x height picture's proportions that holds at most `maxPixels`
// pixels, never larger than the picture (each side at least 1): the target of a reduction to fit
// a memory limit. 0 x 0 for an empty picture or no pixels allowed.
void sizeWithinPixels(int32_t width, int32_t height, uint64_t maxPixels, int32_t& outWidth, int32_t& outHeight);

struct AreaTaps;

// The reduction of scaleArea for a picture whose rows arrive one after another from the top: each
// source row is added into the sums of the (at most two) target rows it falls in and then
// forgotten, and a target row is written as soon as its last source row is in. Only two rows of
// sums are held, so a picture of any height reduces in memory proportional to its width. The
// result equals scaleArea of the whole picture into the same target. Pixels are premultiplied
// BGRA, 4 bytes each.
class StreamingAreaReducer {
public:
    StreamingAreaReducer();
    ~StreamingAreaReducer();
    StreamingAreaReducer(const StreamingAreaReducer&) = delete;
    StreamingAreaReducer& operator=(const StreamingAreaReducer&) = delete;

    // The working memory a reduction of rows `sourceWidth` wide into `targetWidth` x
    // `targetHeight` holds, for a budget check before start.
    static uint64_t workingBytes(int32_t sourceWidth, int32_t targetWidth, int32_t targetHeight);
    // Prepares the reduction into `target` (kept by the caller until the last row is in). False
    // for an empty size or a target larger than the source either way. Throws std::bad_alloc
    // when the working memory cannot be had.
    bool start(int32_t sourceWidth, int32_t sourceHeight, const PixelsOut& target);
    // Adds the next source row (sourceWidth pixels); rows past the last are ignored.
    void addRow(const uint8_t* row);
    // Adds transparent black rows up to the picture's last (the rows of a file cut short).
    void finish();
    int32_t rowsAdded() const { return nextRow_; }
    int32_t sourceHeight() const { return sourceHeight_; }

private:
    void emitRow(const uint32_t* sums, int32_t targetRow);

    std::unique_ptr<AreaTaps> columns_;
    std::unique_ptr<AreaTaps> rows_;
    std::vector<uint32_t> sums_[2];  // the current target row's, then the next one's
    std::vector<uint8_t> blank_;
    PixelsOut target_;
    int32_t sourceWidth_ = 0;
    int32_t sourceHeight_ = 0;
    int32_t nextRow_ = 0;
    int32_t targetRow_ = 0;  // the first target row not written yet
};

}  // namespace lumora
