// The Netpbm family: plain and raw PBM, PGM and PPM (P1-P6), PAM (P7) and PFM ("PF", "Pf").
#pragma once

#include "core/image_model.h"

namespace lumora {

// The kind comes from the byte after "P", whatever the file is called. PFM pictures go through
// the high-dynamic-range tone mapper.
bool decodeNetpbm(ByteView bytes, Frame& frame);

}  // namespace lumora
