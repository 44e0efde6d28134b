// The host boundary behind the exported Lister entry points: process set-up, the window class,
// creation and teardown of viewer windows, and the host's commands.
#pragma once

#include <windows.h>

#include <cstdint>

#include "plugin/lister_api_win.h"
#include "viewer/geometry.h"

namespace lumora {

void setModuleInstance(HINSTANCE instance);
// Unregisters the viewer window class when the module is freed (its windows are gone by then).
void unregisterViewerClass();

// showFlags: the host's Lister flags (viewer/geometry.h); fit larger only, centred by default.
HWND listLoadW(HWND parent, const wchar_t* path, int showFlags = kDefaultShowFlags);
HWND listLoadAnsi(HWND parent, const char* path, int showFlags = kDefaultShowFlags);
// The host moves a viewer window on to another file (quick view, N and P in Lister): 0 when the
// window shows it, 1 otherwise (the window stays as it was; the host then closes it and loads).
int listLoadNextW(HWND parent, HWND window, const wchar_t* path, int showFlags);
int listLoadNextAnsi(HWND parent, HWND window, const char* path, int showFlags);
void listCloseWindow(HWND window);
void listGetDetectString(char* buffer, int size);
// Command 1 copies the picture, command 2 brings the host's new flags; 0 for a viewer window.
int listSendCommand(HWND window, int command, int parameter);
void listSetDefaultParams(const ListDefaultParams* params);

// The thumbnail of a file for the host's thumbnail view: at most width x height, the picture's
// shape, upright, opaque (transparency on white), as a 24-bit DIB section the host owns; null when
// the file is no picture or anything fails. Runs on any thread, several at once, and initialises
// COM on the calling thread for the time of the call.
HBITMAP listGetPreviewBitmapW(const wchar_t* path, int width, int height);
HBITMAP listGetPreviewBitmapAnsi(const char* path, int width, int height);

}  // namespace lumora
