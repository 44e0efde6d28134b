// YCbCr planes as video decoders hand them over (8 to 16 bits, chroma at full, half or quarter
// size) into the frame's BGRA: the matrix coefficients and range of the CICP description, and
// chroma upsampled bilinearly from where the file says its samples sit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "colour/colour_engine.h"
#include "core/image_model.h"

namespace lumora {

// Where a chroma sample sits against the luma samples it covers (for halved directions).
enum class ChromaSiting {
    Centre,    // between them both ways (AV1's unknown position, JPEG, MPEG-1)
    Left,      // with the left luma column, between the rows (AV1's vertical, HEVC's default, MPEG-2)
    TopLeft,   // with the top-left luma sample (AV1's colocated)
};

// One plane: rows of samples one after another, each sample one byte (8 bits) or two (more).
struct SamplePlane {
    const uint8_t* data = nullptr;
    ptrdiff_t stride = 0;  // bytes from one row to the next
    int32_t width = 0;
    int32_t height = 0;
};

struct YcbcrPicture {
    SamplePlane y, cb, cr;  // cb and cr without data: a grey picture
    SamplePlane alpha;      // without data: opaque
    int bits = 8;           // of the colour planes
    int alphaBits = 8;
    bool alphaFullRange = true;
    Cicp cicp;              // matrix, range; primaries for matrix 12 and 13
    ChromaSiting siting = ChromaSiting::Centre;
};

// Fills the frame (already `y.width` x `y.height`) with straight BGRA: samples rounded to 8 bits,
// chroma planes of half the luma's width (and height) interpolated bilinearly at each luma
// position by the siting. Matrices: 0 identity (GBR), 1 BT.709, 4 FCC, 5/6 BT.601, 7 SMPTE 240,
// 8 YCgCo, 9/10 BT.2020, 12/13 derived from the primaries; any other as BT.601. False when the
// planes do not cover the frame.
bool ycbcrToStraightBgra(const YcbcrPicture& picture, Frame& frame);

}  // namespace lumora
