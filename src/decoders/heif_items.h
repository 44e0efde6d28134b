// What a HEIF or AVIF container says about one item that libheif leaves to its caller when it
// decodes without transformations: the transformative properties (clean aperture 'clap',
// rotation 'irot', mirror 'imir') in the order the item lists them, applied to a decoded frame,
// and where its chroma samples sit.
#pragma once

#include <cstdint>

#include "core/image_model.h"
#include "decoders/ycbcr.h"

namespace lumora {

// Applies the item's transformative properties to the frame in their listed order: the clean
// aperture crops (rounded as libheif rounds it; one outside the picture is ignored), 'irot' turns
// by its angle times 90 degrees anticlockwise, 'imir' with axis 0 exchanges top and bottom and
// with axis 1 left and right (as libheif and libavif read it). A file whose properties cannot be
// read leaves the frame as it is. False only when memory for the turned frame runs out.
bool applyItemTransformations(ByteView file, uint32_t itemId, Frame& frame);

// How the item's codec stores its picture, from its codec configuration (a grid's: its tiles').
struct ItemCoding {
    bool known = false;      // an 'av1C' or 'hvcC' property was found
    bool monochrome = false;
    bool halvedX = false, halvedY = false;  // chroma of half the width, half the height
    // An AV1 item's 'av1C' position 1 (vertical) Left, 2 (colocated) TopLeft, 0 (unknown) Centre;
    // an HEVC item ('hvcC') Left, HEVC's default.
    ChromaSiting siting = ChromaSiting::Centre;
};
ItemCoding itemCoding(ByteView file, uint32_t itemId);

// Whether every derived grid ('grid' item) of the file claims an output size within its image
// extents ('ispe'), as HEIF requires (they are equal). libheif allocates a grid's canvas from the
// grid's own claim, while the memory budget was sized from 'ispe': a grid of 12 x 9 pixels that
// claims 65267 x 65526 made libheif allocate 4 GB. False also for a grid without 'ispe' or whose
// description cannot be read. A file without grids passes.
bool gridsWithinTheirExtents(ByteView file);

}  // namespace lumora
