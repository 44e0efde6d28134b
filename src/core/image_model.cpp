/*
 * Makes pixel buffers for frames, gates and counts the frames a picture keeps, and converts
 * between straight and premultiplied colour. roomForFrame is asked before a further frame is
 * decoded, and keepFrame commits its bytes, which the next budget check then sees. That accounting
 * belongs to the thread's load in progress; without one, the budget and frame limits let
 * everything pass.
 */
#include "core/image_model.h"

#include "core/frame_reserve.h"

#include <algorithm>
#include <new>

#include "core/large_buffer.h"
#include "core/memory_budget.h"

namespace lumora {

bool allocateFrame(Frame& frame, int32_t width, int32_t height) {
    if (width < 1 || height < 1) return false;
    const uint64_t count = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    if (count > kMaxFramePixels) return false;
    checkAllocation(AllocationSite::Frame, count * 4);
    const size_t bytes = static_cast<size_t>(count) * 4;
    // A large enough buffer is reused; otherwise the new one is built aside, so a failed reserve
    // leaves the frame untouched.
    if (frame.pixels.capacity() < bytes) {
        std::vector<uint8_t> pixels;
        pixels.reserve(bytes);
        adviseFilledWhole(pixels.data(), bytes);
        frame.pixels = std::move(pixels);
    }
    frame.pixels.assign(bytes, 0);
    frame.width = width;
    frame.height = height;
    return true;
}

// Sets only capacity and leaves pixels empty, so the caller must append the rows; indexing before
// that is out of bounds.
bool reserveFrame(Frame& frame, int32_t width, int32_t height) {
    if (width < 1 || height < 1) return false;
    const uint64_t count = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    if (count > kMaxFramePixels) return false;
    checkAllocation(AllocationSite::Frame, count * 4);
    std::vector<uint8_t> pixels;
    pixels.reserve(static_cast<size_t>(count) * 4);
    adviseFilledWhole(pixels.data(), pixels.capacity());
    frame.pixels = std::move(pixels);
    frame.width = width;
    frame.height = height;
    return true;
}

bool roomForFrame(LoadedImage& image, uint64_t bytes, uint32_t framesInFile) {
    if (!image.frames.empty() && !frameLimitAllows(image.frames.size())) return false;
    if (budgetAllows(bytes)) return true;
    if (image.frames.empty()) throw MemoryBudgetExceeded();
    image.framesLimitedByMemory = true;
    image.framesInFile = framesInFile;
    if (const LoadBudget* budget = LoadBudget::current()) image.memoryBudgetBytes = budget->limit();
    return false;
}

void keepFrame(LoadedImage& image, Frame&& frame) {
    // Read before the move empties the frame; it is counted only once push_back has succeeded.
    const uint64_t bytes = frame.pixels.size();
    image.frames.push_back(std::move(frame));
    commitToBudget(bytes);
}

void premultiplyPixels(uint8_t* pixels, size_t pixelCount) {
    for (size_t i = 0; i < pixelCount; ++i) {
        uint8_t* p = pixels + i * 4;
        const unsigned a = p[3];
        if (a == 255) continue;
        // 200 at alpha 128 gives 25727 / 255 = 100.
        p[0] = static_cast<uint8_t>((p[0] * a + 127) / 255);
        p[1] = static_cast<uint8_t>((p[1] * a + 127) / 255);
        p[2] = static_cast<uint8_t>((p[2] * a + 127) / 255);
    }
}

void unpremultiplyPixels(uint8_t* pixels, size_t pixelCount) {
    for (size_t i = 0; i < pixelCount; ++i) {
        uint8_t* p = pixels + i * 4;
        const unsigned a = p[3];
        if (a == 0 || a == 255) continue;
        // The cap matters when a colour exceeds its alpha: 200 at alpha 100 gives 510, stored as
        // 255.
        for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::min(255u, (p[c] * 255u + a / 2) / a));
    }
}

void rgbaToPremultipliedBgra(const uint8_t* rgba, size_t pixelCount, uint8_t* bgra) {
    for (size_t i = 0; i < pixelCount; ++i) {
        bgra[i * 4 + 0] = rgba[i * 4 + 2];
        bgra[i * 4 + 1] = rgba[i * 4 + 1];
        bgra[i * 4 + 2] = rgba[i * 4 + 0];
        bgra[i * 4 + 3] = rgba[i * 4 + 3];
    }
    // Works on the copy, so rgba stays straight; the two buffers must not overlap.
    premultiplyPixels(bgra, pixelCount);
}

}  // namespace lumora
