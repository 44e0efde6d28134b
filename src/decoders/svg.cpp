#include "decoders/svg.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include <nanosvg.h>
#include <nanosvgrast.h>

#include "core/text.h"
#include "core/memory_budget.h"

namespace lumora {

namespace {

// Truncation of a rendered side, raised to 1 (a NaN from an infinite drawing size counts as 0).
int32_t renderedSide(float v) {
    if (!(v >= 1.0f)) return 1;
    return static_cast<int32_t>(std::min(v, 1800.0f));
}

// The rasteriser reads 256 stops of a gradient that has only one; such a gradient paints its one
// colour everywhere, so it becomes that plain colour before rasterising.
void flattenSingleStopGradients(NSVGimage* drawing) {
    for (NSVGshape* shape = drawing->shapes; shape; shape = shape->next) {
        for (NSVGpaint* paint : {&shape->fill, &shape->stroke}) {
            if (paint->type != NSVG_PAINT_LINEAR_GRADIENT && paint->type != NSVG_PAINT_RADIAL_GRADIENT) continue;
            NSVGgradient* gradient = paint->gradient;
            if (gradient->nstops != 1) continue;
            const unsigned int colour = gradient->stops[0].color;
            std::free(gradient);  // the parser's own allocation, released as it would release it
            paint->type = NSVG_PAINT_COLOR;
            paint->color = colour;
        }
    }
}

// The rasteriser works in fixed point with 32-bit integers (10 fraction bits, 5 samples a row),
// which overflows for coordinates beyond about 400,000 pixels. A shape reaching past this many
// pixels from the origin at the render scale, or stroked wider, is not drawn: its visible part
// could only be approximated, and it cannot be rasterised safely.
constexpr float kMaxRasterCoordinate = 100000.0f;

void hideShapesBeyondRasterRange(NSVGimage* drawing, float scale) {
    const auto within = [scale](float v) { return std::fabs(v * scale) <= kMaxRasterCoordinate; };
    for (NSVGshape* shape = drawing->shapes; shape; shape = shape->next) {
        bool ok = within(shape->strokeWidth);
        for (NSVGpath* path = shape->paths; ok && path; path = path->next) {
            for (int i = 0; i < path->npts * 2 && ok; ++i) ok = within(path->pts[i]);
        }
        if (!ok) shape->flags &= static_cast<unsigned char>(~NSVG_FLAGS_VISIBLE);
    }
}

}  // namespace

bool renderSvg(ByteView bytes, LoadedImage& image) {
    // The parser works in place on a NUL-terminated copy; a NUL inside the file ends the text.
    std::vector<char> text;
    allocateWorking(text, bytes.size() + 1);
    std::copy(bytes.begin(), bytes.end(), text.begin());
    const std::unique_ptr<NSVGimage, void (*)(NSVGimage*)> drawing(nsvgParse(text.data(), "px", 96.0f), nsvgDelete);
    if (!drawing) return false;
    const float w = drawing->width;
    const float h = drawing->height;
    if (!(w > 0.0f) || !(h > 0.0f)) return false;
    const float scale = std::min(1800.0f / std::max(w, h), 8.0f);
    const int32_t width = renderedSide(scale * w);
    const int32_t height = renderedSide(scale * h);

    Frame frame;
    if (!allocateFrame(frame, width, height)) return false;
    std::vector<uint8_t> rgba;
    allocateWorking(rgba, static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    const std::unique_ptr<NSVGrasterizer, void (*)(NSVGrasterizer*)> rasterizer(nsvgCreateRasterizer(),
                                                                               nsvgDeleteRasterizer);
    if (!rasterizer) return false;
    flattenSingleStopGradients(drawing.get());
    hideShapesBeyondRasterRange(drawing.get(), scale);
    nsvgRasterize(rasterizer.get(), drawing.get(), 0.0f, 0.0f, scale, rgba.data(), width, height, width * 4);
    rgbaToPremultipliedBgra(rgba.data(), static_cast<size_t>(width) * static_cast<size_t>(height), frame.pixels.data());
    keepFrame(image, std::move(frame));
    image.pixelFormatText = formatWide(L"vector, rendered at %dx%d", width, height);
    return true;
}

}  // namespace lumora
