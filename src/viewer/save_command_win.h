// The save commands' own step: rewriting in the file's own format with the JPEG edge-block
// prompt. saveCommand, extractFrames and startBatchConversion are the viewer's commands
// (viewer/viewer_win.h).
#pragma once

#include <string>

#include "viewer/viewer_win.h"

namespace lumora {

// Rewrites source into target in the view's transform; when a JPEG cannot be transformed
// pixel-exactly, asks whether to trim the partial edge blocks (Yes), re-encode (No) or stop
// (Cancel: error "Cancelled").
bool rewriteWithEdgePrompt(ViewerWindow& viewer, const std::wstring& source, const std::wstring& target,
                           std::wstring& error);

}  // namespace lumora
