#include "decoders/svg.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include <nanosvg.h>
#include <nanosvgrast.h>

#include "core/text.h"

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

}  // namespace

bool renderSvg(ByteView bytes, LoadedImage& image) {
    // The parser works in place on a NUL-terminated copy; a NUL inside the file ends the text.
    std::vector<char> text;
    try {
        text.assign(bytes.begin(), bytes.end());
        text.push_back('\0');
    } catch (const std::bad_alloc&) {
        return false;
    }
    NSVGimage* drawing = nsvgParse(text.data(), "px", 96.0f);
    if (!drawing) return false;
    const float w = drawing->width;
    const float h = drawing->height;
    if (!(w > 0.0f) || !(h > 0.0f)) {
        nsvgDelete(drawing);
        return false;
    }
    const float scale = std::min(1800.0f / std::max(w, h), 8.0f);
    const int32_t width = renderedSide(scale * w);
    const int32_t height = renderedSide(scale * h);

    Frame frame;
    std::vector<uint8_t> rgba;
    NSVGrasterizer* rasterizer = nullptr;
    bool ok = allocateFrame(frame, width, height);
    if (ok) {
        try {
            rgba.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    if (ok) {
        rasterizer = nsvgCreateRasterizer();
        ok = rasterizer != nullptr;
    }
    if (ok) {
        flattenSingleStopGradients(drawing);
        nsvgRasterize(rasterizer, drawing, 0.0f, 0.0f, scale, rgba.data(), width, height, width * 4);
        nsvgDeleteRasterizer(rasterizer);
        rgbaToPremultipliedBgra(rgba.data(), static_cast<size_t>(width) * static_cast<size_t>(height),
                                frame.pixels.data());
        image.frames.push_back(std::move(frame));
        image.pixelFormatText = formatWide(L"vector, rendered at %dx%d", width, height);
    }
    nsvgDelete(drawing);
    return ok;
}

}  // namespace lumora
