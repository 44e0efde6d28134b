// The host boundary behind the exported Lister entry points: process set-up, the window class,
// creation and teardown of viewer windows, and the host's commands.
#pragma once

#include <windows.h>

#include <cstdint>

namespace lumora {

// The host's default-parameters record (Lister plugin interface): its size, the interface
// version and the host's own settings-file name in the system ANSI code page.
struct ListDefaultParams {
    int32_t size;
    uint32_t pluginInterfaceVersionLow;
    uint32_t pluginInterfaceVersionHi;
    char defaultIniName[MAX_PATH];
};

void setModuleInstance(HINSTANCE instance);

HWND listLoadW(HWND parent, const wchar_t* path);
HWND listLoadAnsi(HWND parent, const char* path);
void listCloseWindow(HWND window);
void listGetDetectString(char* buffer, int size);
int listSendCommand(HWND window, int command, int parameter);
void listSetDefaultParams(const ListDefaultParams* params);

// The thumbnail of a file for the host's thumbnail view: at most width x height, the picture's
// shape, upright, opaque (transparency on white), as a 24-bit DIB section the host owns; null when
// the file is no picture or anything fails. Runs on any thread, several at once, and initialises
// COM on the calling thread for the time of the call.
HBITMAP listGetPreviewBitmapW(const wchar_t* path, int width, int height);
HBITMAP listGetPreviewBitmapAnsi(const char* path, int width, int height);

}  // namespace lumora
