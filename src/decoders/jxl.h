// JPEG XL through libjxl: stills and animations (composited frames with their delays), the
// codestream's orientation applied, alpha, any bit depth rounded to 8 bits, and PQ or HLG
// pictures through the tone mapper.
#pragma once

#include <cstdint>
#include <functional>

#include "core/image_model.h"

namespace lumora {

inline constexpr wchar_t kJxlFormatName[] = L"JPEG XL";
inline constexpr wchar_t kJxlAnimationFormatName[] = L"JPEG XL (animated)";
inline constexpr wchar_t kJxlHdrFormatName[] = L"JPEG XL (HDR, tone mapped)";

// What a decode hands out before it ends, each at most once.
struct JxlEarlyStages {
    // A still 8-bit picture's DC pass as soon as libjxl has it: the whole picture at 1/8 of its
    // size each way (rounded up), each pixel the middle one of its 8 x 8 block as libjxl renders
    // the pass, with the picture so far (its profile) and its own size. Colours as decoded.
    std::function<void(Frame&& dc, const LoadedImage& sofar, int32_t fullWidth, int32_t fullHeight)> dc;
    // An animation's first frame, once it is kept (the format name set).
    std::function<void(const LoadedImage& sofar)> firstFrame;
};

// Appends the frames to `image` and sets its format name and, for colour other than sRGB, the
// ICC profile of the decoded pixels. The picture size is checked on the basic information,
// before any pixel buffer exists; an animation stops before it would pass the frame budget and
// keeps the frames before a damaged one. False when no frame decodes.
// `maxPixels` lowers the frame limit (the fuzz target keeps to small pictures).
// `early`, when given, receives the stages before the picture is complete.
bool decodeJxl(ByteView bytes, LoadedImage& image, uint64_t maxPixels = kMaxFramePixels,
               const JxlEarlyStages* early = nullptr);

// The picture's size as shown (orientation applied) from the basic information at the start of
// the codestream; false when the bytes start no JPEG XL file or hold too little of it.
bool readJxlSize(ByteView bytes, uint32_t& width, uint32_t& height);

// A PQ-encoded value (0..1) to linear light where 1 is the reference white of 203 cd/m2.
float pqToLinear(float encoded);

}  // namespace lumora
