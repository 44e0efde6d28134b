/*
 * Turns what the memory budget has left into a pixel count, that count into a smaller picture
 * size, and incoming rows into a frame of that size. The builder is used in the order start,
 * addRow, take, and its budget reservations last over that span.
 */
#include "load/shrink_on_load.h"

#include <algorithm>

#include "load/picture_header.h"

namespace lumora {

bool shrinkOnLoadAllowed() { return !currentLoadContext().fullSizeOnly; }

bool fullFrameTooLarge(uint64_t width, uint64_t height) {
    // With both sides within 32 bits, the product below cannot overflow 64 bits.
    if (width > UINT32_MAX || height > UINT32_MAX) return true;
    const uint64_t pixels = width * height;
    return pixels > kMaxFramePixels || !fitsMemoryBudget(pixels);
}

uint64_t reducedFramePixels(uint64_t workingBytes) {
    const LoadBudget* budget = LoadBudget::current();
    const uint64_t limit = budget ? budget->limit() : currentLoadContext().budgetLimit();
    const uint64_t held = budget ? budget->committed() : 0;
    // Testing held first keeps limit - held from wrapping around.
    if (held >= limit || workingBytes >= limit - held) return 0;
    // Four bytes a pixel: a limit of 1000 with 200 held and 400 working leaves 400 bytes, so 100
    // pixels.
    const uint64_t room = (limit - held - workingBytes) / 4;
    return std::min({room, limit / 4, kMaxFramePixels});
}

bool reducedSize(int32_t width, int32_t height, uint64_t workingBytes, int32_t& outWidth, int32_t& outHeight) {
    sizeWithinPixels(width, height, reducedFramePixels(workingBytes), outWidth, outHeight);
    return outWidth > 0 && outHeight > 0;
}

void markReduced(LoadedImage& image, int32_t fullWidth, int32_t fullHeight) {
    image.reducedToFit = true;
    image.fullWidth = fullWidth;
    image.fullHeight = fullHeight;
}

bool ReducedFrameBuilder::start(int32_t sourceWidth, int32_t sourceHeight, int32_t targetWidth, int32_t targetHeight) {
    if (targetWidth > sourceWidth || targetHeight > sourceHeight) return false;
    Frame frame;
    if (!allocateFrame(frame, targetWidth, targetHeight)) return false;
    frameHold_.emplace(static_cast<uint64_t>(frame.pixels.size()));
    const PixelsOut out{frame.pixels.data(), frame.width, frame.height, static_cast<size_t>(frame.width) * 4};
    frame_ = std::move(frame);  // the buffer stays where it is
    // The reducer checks its working memory beside the frame, then holds it.
    if (!reducer_.start(sourceWidth, sourceHeight, out)) {
        // A failed start leaves neither a frame nor a reservation behind.
        frame_ = Frame();
        frameHold_.reset();
        return false;
    }
    workingHold_.emplace(StreamingAreaReducer::workingBytes(sourceWidth, targetWidth, targetHeight));
    return true;
}

Frame ReducedFrameBuilder::take() {
    // The reducer was given a pointer into frame_'s pixels, so it finishes before the frame is
    // moved out.
    reducer_.finish();
    workingHold_.reset();
    frameHold_.reset();
    return std::move(frame_);
}

}  // namespace lumora
