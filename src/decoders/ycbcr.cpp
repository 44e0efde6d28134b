/*
 * Converts planar luma, chroma and optional alpha samples into interleaved 8-bit BGRA. The entry
 * point first checks that the planes and the frame's buffer are large enough, because the pixel
 * loop indexes them without bounds checks. It then precomputes one table of chroma taps for the
 * columns and one for the rows, so that siting and edge handling are settled before the loop runs.
 * The loop is a template on the sample type, scales samples to floats, applies the matrix and
 * rounds to bytes. A picture lacking either chroma plane skips the tables and takes its colour
 * from luma alone.
 */
#include "decoders/ycbcr.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/memory_budget.h"

namespace lumora {

namespace {

// The luma weights of a matrix: red and blue (green is what is left).
struct LumaWeights {
    float kr = 0.299f, kb = 0.114f;
    enum class Kind { Weights, Identity, YCgCo } kind = Kind::Weights;
};

// Identity and YCgCo leave the weights at their BT.601 defaults: convert() derives coefficients
// from them before it looks at the kind, and the defaults keep its division by kg away from zero.
LumaWeights weightsOf(const Cicp& cicp) {
    LumaWeights w;
    switch (cicp.matrix) {
        case 0: w.kind = LumaWeights::Kind::Identity; break;
        case 1: w.kr = 0.2126f; w.kb = 0.0722f; break;
        case 4: w.kr = 0.30f; w.kb = 0.11f; break;
        case 7: w.kr = 0.212f; w.kb = 0.087f; break;
        case 8: w.kind = LumaWeights::Kind::YCgCo; break;
        case 9: case 10: w.kr = 0.2627f; w.kb = 0.0593f; break;
        case 12: case 13: {
            double kr = 0, kb = 0;
            // When the primaries yield no weights, the BT.601 defaults stay in place.
            if (cicpLumaWeights(cicp.primaries, kr, kb)) {
                w.kr = static_cast<float>(kr);
                w.kb = static_cast<float>(kb);
            }
            break;
        }
        default: break;  // 5, 6, unspecified and unknown: BT.601
    }
    return w;
}

// For each output position along one direction: the two chroma samples it lies between and the
// first one's weight in quarters (4: on it). Halved directions by the siting (centred: a quarter
// of a chroma sample before the luma position's half; cosited: on it), full ones one to one.
struct Tap {
    int32_t a, b;
    uint8_t weightA;
};

// chromaSize must be at least 1, or the clamp below would get an upper bound under its lower one.
// Indices stay within 0 to chromaSize - 1, so the edge sample is repeated instead of read past.
void buildTaps(std::vector<Tap>& taps, int32_t lumaSize, int32_t chromaSize, bool halved, bool centred) {
    allocateWorking(taps, static_cast<size_t>(lumaSize));
    const int32_t last = chromaSize - 1;
    for (int32_t i = 0; i < lumaSize; ++i) {
        if (!halved) {
            const int32_t k = std::min(i, last);
            taps[i] = {k, k, 4};
            continue;
        }
        const int32_t k = std::min(i >> 1, last);
        if (centred) {
            // Even positions lie a quarter before their chroma sample, odd ones a quarter after.
            const int32_t other = std::clamp((i & 1) ? k + 1 : k - 1, 0, last);
            // Position 3 gives k = 1 and other = 2: three quarters of sample 1 plus one quarter of
            // sample 2. Position 0 has no sample before it, so both taps are sample 0.
            taps[i] = {k, other, 3};
        } else {
            // Position 2 sits on sample 1 and takes it whole; position 3 averages samples 1 and 2.
            taps[i] = (i & 1) ? Tap{k, std::min(k + 1, last), 2} : Tap{k, k, 4};
        }
    }
}

template <class T>
float sampleAt(const SamplePlane& p, int32_t x, int32_t y) {
    // The stride counts bytes, so the row offset is added before the cast to the sample type.
    return static_cast<float>(reinterpret_cast<const T*>(p.data + p.stride * y)[x]);
}

template <class T>
float interpolated(const SamplePlane& p, const Tap& tx, const Tap& ty) {
    const float wx = tx.weightA * 0.25f, wy = ty.weightA * 0.25f;
    const float top = sampleAt<T>(p, tx.a, ty.a) * wx + sampleAt<T>(p, tx.b, ty.a) * (1.0f - wx);
    // A row tap of weight 4 lies on its chroma row, so the second row need not be read.
    if (ty.weightA == 4) return top;
    const float bottom = sampleAt<T>(p, tx.a, ty.b) * wx + sampleAt<T>(p, tx.b, ty.b) * (1.0f - wx);
    return top * wy + bottom * (1.0f - wy);
}

uint8_t to8(float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); }

template <class T>
void convert(const YcbcrPicture& picture, const std::vector<Tap>& columns, const std::vector<Tap>& rows, Frame& frame) {
    const int bits = picture.bits;
    const bool full = picture.cicp.fullRange;
    // The shift by bits - 8 relies on the caller having refused depths below 8. At 10 bits scale
    // is 4, so limited-range luma starts at 64 and spans 876, and chroma is centred on 512 and
    // spans 896.
    const float max = static_cast<float>((1 << bits) - 1), scale = static_cast<float>(1 << (bits - 8));
    const float yOffset = full ? 0.0f : 16.0f * scale, yRange = full ? max : 219.0f * scale;
    const float cOffset = static_cast<float>(1 << (bits - 1)), cRange = full ? max : 224.0f * scale;
    const LumaWeights w = weightsOf(picture.cicp);
    const float kg = 1.0f - w.kr - w.kb;
    const float crToR = 2.0f - 2.0f * w.kr, cbToB = 2.0f - 2.0f * w.kb;
    // Green follows from solving Y = kr R + kg G + kb B for G. For BT.709, kg is 0.7152 and the
    // factors come to about -0.187 for Cb and -0.468 for Cr.
    const float cbToG = -cbToB * w.kb / kg, crToG = -crToR * w.kr / kg;
    const bool grey = picture.cb.data == nullptr || picture.cr.data == nullptr;
    const float alphaMax = static_cast<float>((1 << picture.alphaBits) - 1);
    // Alpha may have fewer than 8 bits, and a negative shift count would be undefined.
    const float alphaScale = static_cast<float>(1 << std::max(0, picture.alphaBits - 8));
    const float alphaOffset = picture.alphaFullRange ? 0.0f : 16.0f * alphaScale;
    const float alphaRange = picture.alphaFullRange ? alphaMax : 219.0f * alphaScale;
    for (int32_t y = 0; y < frame.height; ++y) {
        uint8_t* out = frame.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(frame.width) * 4;
        const T* luma = reinterpret_cast<const T*>(picture.y.data + picture.y.stride * y);
        for (int32_t x = 0; x < frame.width; ++x, out += 4) {
            const float yy = std::clamp((static_cast<float>(luma[x]) - yOffset) / yRange, 0.0f, 1.0f);
            float r = yy, g = yy, b = yy;
            if (!grey) {
                const float cb = interpolated<T>(picture.cb, columns[x], rows[y]);
                const float cr = interpolated<T>(picture.cr, columns[x], rows[y]);
                // With the identity matrix the planes hold G, B and R directly, so Cb and Cr use
                // the luma offset and range and are not centred on zero.
                if (w.kind == LumaWeights::Kind::Identity) {
                    b = (cb - yOffset) / yRange;
                    r = (cr - yOffset) / yRange;
                } else {
                    // Full-range 8-bit chroma of 0 gives -128 / 255, just below -0.5, hence the
                    // clamp.
                    const float u = std::clamp((cb - cOffset) / cRange, -0.5f, 0.5f);
                    const float v = std::clamp((cr - cOffset) / cRange, -0.5f, 0.5f);
                    if (w.kind == LumaWeights::Kind::YCgCo) {
                        const float t = yy - u;
                        g = yy + u;
                        b = t - v;
                        r = t + v;
                    } else {
                        r = yy + crToR * v;
                        g = yy + cbToG * u + crToG * v;
                        b = yy + cbToB * u;
                    }
                }
            }
            out[0] = to8(b);
            out[1] = to8(g);
            out[2] = to8(r);
            if (picture.alpha.data) {
                // Alpha has its own depth, so its sample type is chosen here and not by T.
                const float a = picture.alphaBits > 8
                                    ? sampleAt<uint16_t>(picture.alpha, x, y)
                                    : sampleAt<uint8_t>(picture.alpha, x, y);
                out[3] = to8((a - alphaOffset) / alphaRange);
            } else {
                out[3] = 255;
            }
        }
    }
}

// The stride is compared in bytes, which also refuses negative strides.
bool covers(const SamplePlane& p, int32_t width, int32_t height, int bits) {
    const ptrdiff_t sampleBytes = bits > 8 ? 2 : 1;
    return p.data && p.width >= width && p.height >= height && p.stride >= sampleBytes * width;
}

}  // namespace

bool ycbcrToStraightBgra(const YcbcrPicture& picture, Frame& frame) {
    const int32_t width = frame.width, height = frame.height;
    if (width < 1 || height < 1 || picture.bits < 8 || picture.bits > 16) return false;
    // The buffer must already have its exact size, as nothing here resizes it.
    if (frame.pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4) return false;
    if (!covers(picture.y, width, height, picture.bits)) return false;
    if (picture.alpha.data && (picture.alphaBits < 1 || picture.alphaBits > 16 ||
                               !covers(picture.alpha, width, height, picture.alphaBits)))
        return false;
    const bool grey = picture.cb.data == nullptr || picture.cr.data == nullptr;
    // Chroma of the luma's size, or of half of it (rounded up) in either direction.
    const bool halvedX = !grey && picture.cb.width < width, halvedY = !grey && picture.cb.height < height;
    // An odd size rounds up: 5 luma columns need 3 chroma columns. The size derived from Cb is
    // required of Cr too, since both share the tap tables.
    const int32_t chromaWidth = halvedX ? (width + 1) / 2 : width, chromaHeight = halvedY ? (height + 1) / 2 : height;
    if (!grey && (!covers(picture.cb, chromaWidth, chromaHeight, picture.bits) ||
                  !covers(picture.cr, chromaWidth, chromaHeight, picture.bits)))
        return false;
    std::vector<Tap> columns, rows;
    if (!grey) {
        const bool centredX = picture.siting == ChromaSiting::Centre;
        // Left siting is cosited across but centred down, so the two directions test different
        // values.
        const bool centredY = picture.siting != ChromaSiting::TopLeft;
        buildTaps(columns, width, chromaWidth, halvedX, centredX);
        buildTaps(rows, height, chromaHeight, halvedY, centredY);
    }
    if (picture.bits > 8) {
        convert<uint16_t>(picture, columns, rows, frame);
    } else {
        convert<uint8_t>(picture, columns, rows, frame);
    }
    return true;
}

}  // namespace lumora
