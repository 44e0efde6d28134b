// A rotated or flipped picture written back in its own container: JPEG by the lossless coefficient
// transform, PNG, BMP and TIFF re-encoded frame by frame with their metadata blocks, palette and
// resolution.
#pragma once

#include <windows.h>
#include <wincodec.h>
#include <wincodecsdk.h>

#include <cstdint>
#include <string>

#include "core/handles_win.h"
#include "save/lossless_jpeg.h"
#include "save/rewrite.h"

namespace lumora {

// Writes `source` in view transform t (0 to 7) to `target` (which may be the source) in the
// source's own container, through a temporary file. Files whose content starts as a JPEG go to
// the lossless transform unless mode is 2 (re-encode); `edge` receives that transform's findings.
// With `resetOrientation` the written frames' orientation tag says "as stored". On false, `error`
// says why and the target is untouched.
bool rewriteInOwnFormat(const std::wstring& source, const std::wstring& target, ViewTransform viewTransform,
                        bool resetOrientation, int32_t mode, std::wstring& error, JpegEdgeInfo* edge = nullptr);

// The frame as the view transform shows it, in the frame's own pixel format and with its palette,
// for the encoder to read; transform 0 gives the frame itself. Null for a pixel format whose size
// the transform cannot handle.
ComPtr<IWICBitmapSource> transformedSource(IWICBitmapSource* frame, ViewTransform viewTransform);

}  // namespace lumora
