// Composing the viewer's picture into its back buffer: premultiplied BGRA pixels, rows top-down,
// written by plain loops instead of the platform's blending and stretching calls, so a repaint
// costs a pass over the window's pixels and nothing more. Every rectangle is clipped to the
// canvas and to the source it reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/area_scale.h"
#include "viewer/geometry.h"

namespace lumora {

struct Canvas {
    uint8_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    size_t stride = 0;  // bytes from one row to the next
};

// One colour (0xAARRGGBB as the pixels hold it) over the area.
void fillColour(const Canvas& canvas, const PixelRect& area, uint32_t bgra);

// The checkerboard (checkerPattern's 16 x 16 tile) over the area, the tile's top-left corner at
// (originX, originY) in canvas pixels.
void fillChecker(const Canvas& canvas, const PixelRect& area, int32_t originX, int32_t originY);

// Source pixels at one to one: the area of the canvas takes the source from (sourceX, sourceY)
// on. Opaque pictures are copied; others are composited over what the canvas holds.
void drawPixels(const Canvas& canvas, const PixelRect& area, const PixelsIn& source, int32_t sourceX,
                int32_t sourceY, bool opaque);

// The source rectangle `from` stretched over the canvas rectangle `to` by nearest neighbour
// (each canvas pixel takes the source pixel under its centre); only the part inside `clip` is
// drawn.
void drawStretched(const Canvas& canvas, const PixelRect& to, const PixelsIn& source, const PixelRect& from,
                   const PixelRect& clip, bool opaque);

// The source rectangle `from` (fractional edges allowed) spread over the canvas rectangle `to`
// by bilinear interpolation between the source pixels around each canvas pixel's centre, the
// picture's edge pixels extended; only the part inside `clip` is drawn. For a preview shown
// larger than it is, where nearest neighbour would show its pixels as blocks.
void drawSmooth(const Canvas& canvas, const PixelRect& to, const PixelsIn& source, const SourceRect& from,
                const PixelRect& clip, bool opaque);

// A colour (0x00RRGGBB) at constant opacity (0-255) over the area.
void shadeRect(const Canvas& canvas, const PixelRect& area, uint32_t rgb, uint8_t opacity);

}  // namespace lumora
