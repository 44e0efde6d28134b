// AVIF image sequences (.avifs, animated .avif): the first video track of the file's movie box
// read by a small bounds-checked ISO-BMFF reader, its AV1 samples decoded by dav1d, each picture
// converted to premultiplied BGRA with the timing of the track. An alpha track ('auxv', referring
// to the colour track through 'auxl') gives the frames their transparency.
#pragma once

#include <cstdint>

#include "core/image_model.h"

namespace lumora {

inline constexpr wchar_t kAvifSequenceFormatName[] = L"AVIF (animated)";

// True when the file says it holds a sequence: the brand 'avis' in its file type box, or a movie
// box with an 'av01' track.
bool avifHasSequence(ByteView bytes);

// Appends the frames of the sequence to `image` (isAnimation when there are several), with
// their delays, and the track's colour description (ICC profile or CICP). A sample that is
// missing or damaged ends the sequence with the frames before it; false when there are none.
// Frames go through the load's memory budget (roomForFrame/keepFrame); the decoder refuses
// pictures of more than `maxPixels` pixels or more than the budget has room for.
bool decodeAvifSequence(ByteView bytes, LoadedImage& image, uint64_t maxPixels = kMaxFramePixels);

}  // namespace lumora
