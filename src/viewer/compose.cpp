/*
 * Every drawing function here clips its target to the canvas through canvasArea, returns when
 * nothing is left, and writes the rest row by row. Picture functions then either copy the pixels,
 * when the caller says they are opaque, or blend them through overRow onto what the canvas holds.
 * What is drawn first therefore lies underneath, and a background must be painted before a picture
 * with transparency. The two scaling functions work out their column positions once per call and
 * reuse them for each row.
 */
#include "viewer/compose.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "viewer/paint_text.h"

namespace lumora {

namespace {

// A canvas without pixels gives an empty rectangle, so the callers' one empty() test covers both a
// missing buffer and an area wholly outside. What comes back has no negative coordinates, which
// rowOf needs because it converts y to size_t.
PixelRect canvasArea(const Canvas& canvas, const PixelRect& area) {
    if (!canvas.pixels) return {};
    return intersect(area, PixelRect{0, 0, canvas.width, canvas.height});
}

// The stride counts bytes, so the row offset is added before the cast; callers add x afterwards,
// in whole pixels.
uint32_t* rowOf(const Canvas& canvas, int32_t y) {
    return reinterpret_cast<uint32_t*>(canvas.pixels + canvas.stride * static_cast<size_t>(y));
}

const uint32_t* rowOf(const PixelsIn& source, int32_t y) {
    return reinterpret_cast<const uint32_t*>(source.pixels + source.stride * static_cast<size_t>(y));
}

// x * f / 255, rounded, for x and f in 0..255.
inline uint32_t scale255(uint32_t x, uint32_t f) {
    // Replaces the division by 255 with shifts. For x = 255 and f = 255, t is 65153, t >> 8 is
    // 254, and 65407 >> 8 gives 255 again, so full times full stays full.
    const uint32_t t = x * f + 128;
    return (t + (t >> 8)) >> 8;
}

// Premultiplied "over": the source plus what shows through its transparency.
inline uint32_t over(uint32_t s, uint32_t d) {
    const uint32_t keep = 255 - (s >> 24);
    if (keep == 0) return s;
    // A source pixel with alpha 0 is skipped whole, so colour bits left in it add nothing to the
    // canvas.
    if (keep == 255) return d;
    uint32_t out = 0;
    // Alpha goes through the same sum as the colours. Source 0x80000000 over white 0xFFFFFFFF has
    // keep = 127, so each colour becomes 0 + 127 and alpha 128 + 127 = 255: 0xFF7F7F7F.
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t c = ((s >> shift) & 0xFF) + scale255((d >> shift) & 0xFF, keep);
        // The cap matters when a source colour exceeds its alpha, which premultiplied data should
        // not have: a sum above 255 would carry into the next channel.
        out |= std::min<uint32_t>(c, 255) << shift;
    }
    return out;
}

// __restrict promises that the two rows do not overlap; a source row inside the canvas row being
// written would break that.
void overRow(uint32_t* __restrict d, const uint32_t* __restrict s, int32_t n) {
    for (int32_t i = 0; i < n; ++i) d[i] = over(s[i], d[i]);
}

}  // namespace

void fillColour(const Canvas& canvas, const PixelRect& area, uint32_t bgra) {
    const PixelRect r = canvasArea(canvas, area);
    if (r.empty()) return;
    uint32_t* first = rowOf(canvas, r.top) + r.left;
    std::fill(first, first + r.width(), bgra);
    // The first row serves as the pattern for the others. Starting at r.top + 1 keeps memcpy from
    // copying a row onto itself.
    for (int32_t y = r.top + 1; y < r.bottom; ++y) std::memcpy(rowOf(canvas, y) + r.left, first, static_cast<size_t>(r.width()) * 4);
}

void fillChecker(const Canvas& canvas, const PixelRect& area, int32_t originX, int32_t originY) {
    const PixelRect r = canvasArea(canvas, area);
    if (r.empty()) return;
    // Built on the first call and kept for later ones; it is read as 16 rows of 16 pixels.
    static const std::vector<uint32_t> tile = checkerPattern();
    // One row of each of the tile's 16 rows, laid out for the area's columns, then copied down.
    std::vector<uint32_t> rows(static_cast<size_t>(r.width()) * 16);
    for (int32_t t = 0; t < 16; ++t) {
        uint32_t* out = rows.data() + static_cast<size_t>(t) * static_cast<size_t>(r.width());
        // In C++ the remainder takes the sign of the dividend, hence the second step: x - originX
        // = -3 gives -3, then 13, then 13. Without it, columns left of the origin would index
        // before the tile row.
        for (int32_t x = r.left; x < r.right; ++x) out[x - r.left] = tile[static_cast<size_t>(t * 16 + (((x - originX) % 16) + 16) % 16)];
    }
    for (int32_t y = r.top; y < r.bottom; ++y) {
        const int32_t t = (((y - originY) % 16) + 16) % 16;
        std::memcpy(rowOf(canvas, y) + r.left, rows.data() + static_cast<size_t>(t) * static_cast<size_t>(r.width()),
                    static_cast<size_t>(r.width()) * 4);
    }
}

void drawPixels(const Canvas& canvas, const PixelRect& area, const PixelsIn& source, int32_t sourceX,
                int32_t sourceY, bool opaque) {
    if (!source.pixels) return;
    // The canvas pixels that have a source pixel under them.
    const PixelRect covered{area.left - sourceX, area.top - sourceY, area.left - sourceX + source.width,
                            area.top - sourceY + source.height};
    const PixelRect r = intersect(canvasArea(canvas, area), covered);
    if (r.empty()) return;
    for (int32_t y = r.top; y < r.bottom; ++y) {
        uint32_t* d = rowOf(canvas, y) + r.left;
        // The offset counts from the area's own corner, not from the clipped one, so clipping
        // hides pixels without shifting the picture. With area.left = 10 and sourceX = 4, canvas
        // column 12 reads source column 6 wherever r.left falls.
        const uint32_t* s = rowOf(source, y - area.top + sourceY) + (r.left - area.left + sourceX);
        if (opaque) {
            std::memcpy(d, s, static_cast<size_t>(r.width()) * 4);
        } else {
            overRow(d, s, r.width());
        }
    }
}

void drawStretched(const Canvas& canvas, const PixelRect& to, const PixelsIn& source, const PixelRect& from,
                   const PixelRect& clip, bool opaque) {
    if (!source.pixels || to.empty()) return;
    const PixelRect f = intersect(from, PixelRect{0, 0, source.width, source.height});
    // A source rectangle that reaches outside the picture draws nothing. Trimming it instead would
    // change the scale between `from` and `to`.
    if (f.empty() || f != from) return;
    const PixelRect r = intersect(canvasArea(canvas, clip), to);
    if (r.empty()) return;
    // The source pixel under the centre of canvas pixel i of `to` along an axis of n source pixels
    // spread over m canvas pixels: floor((2i + 1) n / 2m).
    const auto sourceIndex = [](int32_t i, int32_t n, int32_t m) {
        // Since r lies inside `to`, i is never negative and integer division is the floor. With n
        // = 3 and m = 6, i = 0 to 5 give 0, 0, 1, 1, 2, 2; the result stays below n.
        return static_cast<int32_t>((static_cast<int64_t>(2 * i + 1) * n) / (2 * static_cast<int64_t>(m)));
    };
    std::vector<int32_t> columns(static_cast<size_t>(r.width()));
    for (int32_t x = r.left; x < r.right; ++x) {
        columns[static_cast<size_t>(x - r.left)] = f.left + sourceIndex(x - to.left, f.width(), to.width());
    }
    std::vector<uint32_t> stretched(static_cast<size_t>(r.width()));
    // No source row is -1, so the first pass always fills the buffer.
    int32_t lastRow = -1;
    for (int32_t y = r.top; y < r.bottom; ++y) {
        const int32_t sy = f.top + sourceIndex(y - to.top, f.height(), to.height());
        // When enlarging, neighbouring canvas rows often share a source row, and the stretched row
        // is then reused.
        if (sy != lastRow) {
            const uint32_t* s = rowOf(source, sy);
            for (size_t i = 0; i < columns.size(); ++i) stretched[i] = s[columns[i]];
            lastRow = sy;
        }
        uint32_t* d = rowOf(canvas, y) + r.left;
        if (opaque) {
            std::memcpy(d, stretched.data(), stretched.size() * 4);
        } else {
            overRow(d, stretched.data(), r.width());
        }
    }
}

namespace {

// Along one axis: for each canvas position, the two source pixels around its centre and the
// weight of the second in 256ths.
struct Lerp {
    int32_t first = 0;
    int32_t second = 0;
    uint32_t weight = 0;
};

// The scale comes from the whole span, `length` canvas pixels from toStart, while only positions
// from..to are filled in. A clipped repaint therefore samples exactly what a full one would.
std::vector<Lerp> lerpsOf(int32_t from, int32_t to, int32_t toStart, double start, double end, int32_t length,
                          int32_t sourceLength) {
    std::vector<Lerp> out(static_cast<size_t>(to - from));
    const double step = (end - start) / length;
    for (int32_t i = from; i < to; ++i) {
        // The first half moves to the canvas pixel's centre, the second turns an edge coordinate
        // into an index between source centres. With start 0, end 2 and length 4, i = 1 gives 1.5
        // * 0.5 - 0.5 = 0.25: pixels 0 and 1, weight 64.
        double u = start + (i - toStart + 0.5) * step - 0.5;
        // Holding u at the outermost centres extends the edge pixels. It needs a sourceLength of
        // at least 1, which drawSmooth checks.
        u = std::clamp(u, 0.0, static_cast<double>(sourceLength - 1));
        Lerp& l = out[static_cast<size_t>(i - from)];
        l.first = std::min(static_cast<int32_t>(u), sourceLength - 1);
        l.second = std::min(l.first + 1, sourceLength - 1);
        l.weight = static_cast<uint32_t>((u - l.first) * 256 + 0.5);
        // A fraction such as 0.999 rounds up to 256, which means the second pixel alone; it is
        // stored as that pixel with weight 0.
        if (l.weight == 256) {
            l.first = l.second;
            l.weight = 0;
        }
    }
    return out;
}

}  // namespace

void drawSmooth(const Canvas& canvas, const PixelRect& to, const PixelsIn& source, const SourceRect& from,
                const PixelRect& clip, bool opaque) {
    if (!source.pixels || source.width < 1 || source.height < 1 || to.empty()) return;
    // Written as negations so that a NaN edge is refused as well.
    if (!(from.right > from.left) || !(from.bottom > from.top)) return;
    const PixelRect r = intersect(canvasArea(canvas, clip), to);
    if (r.empty()) return;
    const std::vector<Lerp> columns = lerpsOf(r.left, r.right, to.left, from.left, from.right, to.width(), source.width);
    const std::vector<Lerp> rows = lerpsOf(r.top, r.bottom, to.top, from.top, from.bottom, to.height(), source.height);
    // The source columns the canvas part reads, blended between two rows, in 256ths.
    const int32_t lo = columns.front().first, hi = columns.back().second + 1;
    // Sixteen bits are enough: the two weights add up to 256, so a blended channel is at most 255
    // * 256 = 65280.
    std::vector<uint16_t> blended(static_cast<size_t>(hi - lo) * 4);
    std::vector<uint32_t> out(static_cast<size_t>(r.width()));
    for (int32_t y = r.top; y < r.bottom; ++y) {
        const Lerp& row = rows[static_cast<size_t>(y - r.top)];
        const uint8_t* a = source.pixels + source.stride * static_cast<size_t>(row.first) + static_cast<size_t>(lo) * 4;
        const uint8_t* b = source.pixels + source.stride * static_cast<size_t>(row.second) + static_cast<size_t>(lo) * 4;
        const uint32_t wb = row.weight, wa = 256 - wb;
        for (size_t i = 0; i < blended.size(); ++i) blended[i] = static_cast<uint16_t>(a[i] * wa + b[i] * wb);
        for (size_t x = 0; x < out.size(); ++x) {
            const Lerp& c = columns[x];
            const uint16_t* p = blended.data() + static_cast<size_t>(c.first - lo) * 4;
            const uint16_t* q = blended.data() + static_cast<size_t>(c.second - lo) * 4;
            const uint32_t wq = c.weight, wp = 256 - wq;
            uint32_t pixel = 0;
            // Both passes together scale by 256 * 256 = 65536, so the shift by 16 undoes them and
            // 32768 rounds. Interpolating premultiplied channels keeps the colour of transparent
            // neighbours out of the result.
            for (int k = 0; k < 4; ++k) pixel |= ((p[k] * wp + q[k] * wq + 32768) >> 16) << (8 * k);
            out[x] = pixel;
        }
        uint32_t* d = rowOf(canvas, y) + r.left;
        if (opaque) {
            std::memcpy(d, out.data(), out.size() * 4);
        } else {
            overRow(d, out.data(), r.width());
        }
    }
}

void shadeRect(const Canvas& canvas, const PixelRect& area, uint32_t rgb, uint8_t opacity) {
    const PixelRect r = canvasArea(canvas, area);
    if (r.empty()) return;
    const uint32_t a = opacity;
    // over expects premultiplied colour, so each channel is scaled by the opacity first: white at
    // 128 becomes 0x80808080, and opacity 0 leaves the canvas as it was.
    const uint32_t colour = (a << 24) | (scale255((rgb >> 16) & 0xFF, a) << 16) | (scale255((rgb >> 8) & 0xFF, a) << 8) |
                            scale255(rgb & 0xFF, a);
    for (int32_t y = r.top; y < r.bottom; ++y) {
        uint32_t* d = rowOf(canvas, y) + r.left;
        for (int32_t i = 0; i < r.width(); ++i) d[i] = over(colour, d[i]);
    }
}

}  // namespace lumora
