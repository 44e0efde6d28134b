// A viewer window's commands (ids of viewer/commands.h), the menus that reach them, and the
// commands that write: the clipboard copy, saving, frame extraction and batch conversion.
#pragma once

#include <windows.h>

#include <string>

#include "viewer/viewer_window_win.h"

namespace lumora {

void runCommand(ViewerWindow& viewer, int32_t id);
void showContextMenu(ViewerWindow& viewer, int32_t screenX, int32_t screenY);
void showBatchMenu(ViewerWindow& viewer);
// The host's copy command uses the clipboard copy too.
void copyToClipboard(ViewerWindow& viewer);

// Messages of the batch worker: progress (WM_APP + 1) and finished (WM_APP + 2).
inline constexpr UINT kBatchProgressMessage = WM_APP + 1;
inline constexpr UINT kBatchFinishedMessage = WM_APP + 2;
void onBatchProgress(ViewerWindow& viewer);
void onBatchFinished(ViewerWindow& viewer);

// Commands 105 (lossless) and 106 (save as).
void saveCommand(ViewerWindow& viewer, bool saveAs);
// Commands 107 (current frame) and 108 (all frames).
void extractFrames(ViewerWindow& viewer, bool allFrames);
// Commands 116 to 119: output format code 1 PNG, 2 JPEG, 3 BMP, 4 TIFF.
void startBatchConversion(ViewerWindow& viewer, int32_t formatCode);
// The window closes: its batch run stops after the files in hand, without being waited for, and
// writes nothing more once this has returned.
void stopBatchOnClose(ViewerWindow& viewer);

}  // namespace lumora
