// Shrink-on-load: a picture whose full frame does not fit the memory budget is decoded smaller,
// to the largest size that fits, without the full frame ever being held. The routes that can
// (JPEG at a DCT scale, JPEG 2000 at a resolution level, WebP through its scaled decode, PNG and
// TIFF rows streamed into an area average) ask here whether and how far to reduce; the picture
// they make is marked reduced and keeps its own size for the details.
#pragma once

#include <cstdint>
#include <optional>

#include "core/area_scale.h"
#include "core/image_model.h"
#include "core/load_context.h"
#include "core/memory_budget.h"

namespace lumora {

// True unless the context in use is fullSizeOnly.
bool shrinkOnLoadAllowed();

// True when a width x height frame cannot be had: above the frame limit, or beyond the budget of
// the load in progress (the process-wide budget without one).
bool fullFrameTooLarge(uint64_t width, uint64_t height);

// How many pixels a reduced frame may have when the route needs `workingBytes` beside it: what
// the load's budget has left after what the load holds, at most kMaxFramePixels and never more
// than fitsMemoryBudget allows. 0 when nothing fits.
uint64_t reducedFramePixels(uint64_t workingBytes);

// The reduced picture's size for a width x height picture: the largest of its proportions within
// reducedFramePixels(workingBytes). False when not even 1 x 1 fits.
bool reducedSize(int32_t width, int32_t height, uint64_t workingBytes, int32_t& outWidth, int32_t& outHeight);

// Marks the picture as reduced from fullWidth x fullHeight (stored orientation).
void markReduced(LoadedImage& image, int32_t fullWidth, int32_t fullHeight);

// A frame made by area-averaging rows that arrive from the top. The frame and the reducer's
// working memory are held against the load's budget (reserved, so the budget's high-water mark
// sees them) from start until take.
class ReducedFrameBuilder {
public:
    ReducedFrameBuilder() = default;
    ReducedFrameBuilder(const ReducedFrameBuilder&) = delete;
    ReducedFrameBuilder& operator=(const ReducedFrameBuilder&) = delete;

    // Allocates the targetWidth x targetHeight frame for a sourceWidth x sourceHeight picture.
    // False for sizes the reducer does not take; throws std::bad_alloc when the budget refuses.
    bool start(int32_t sourceWidth, int32_t sourceHeight, int32_t targetWidth, int32_t targetHeight);
    void addRow(const uint8_t* row) { reducer_.addRow(row); }
    int32_t rowsAdded() const { return reducer_.rowsAdded(); }
    bool complete() const { return reducer_.rowsAdded() >= reducer_.sourceHeight(); }
    // The frame, the rows not added (a file cut short) as transparent black; the reservations end.
    Frame take();

private:
    Frame frame_;
    StreamingAreaReducer reducer_;
    std::optional<BudgetReservation> frameHold_;
    std::optional<BudgetReservation> workingHold_;
};

}  // namespace lumora
