// Where a printed picture goes on the page: the printable area of the printer's device, the
// host's margins (hundredths of a millimetre from the paper's edges), the picture fitted inside,
// its shape kept, centred.
#pragma once

#include <cstdint>

#include "viewer/geometry.h"

namespace lumora {

// What the printer's device context tells about the page, in device pixels.
struct PrinterPage {
    int32_t paperWidth = 0, paperHeight = 0;  // the whole sheet (0: not known, taken as printable)
    int32_t offsetX = 0, offsetY = 0;         // the printable area's corner on the sheet
    int32_t printableWidth = 0, printableHeight = 0;
    int32_t dpiX = 0, dpiY = 0;
};

// The host's margins from the paper's edges, in 1/100 mm.
struct PrintMargins {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// The part of the printable area inside the margins, in the device's coordinates (origin at the
// printable area's corner); empty when the margins leave nothing.
PixelRect printArea(const PrinterPage& page, const PrintMargins& margins);

// A w x h picture fitted into the area (enlarged or reduced), its shape kept, centred.
PixelRect fitCentred(const PixelRect& area, int32_t w, int32_t h);

}  // namespace lumora
