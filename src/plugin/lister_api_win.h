// The file manager's Lister plugin interface as the host sees it: the default-parameters record,
// the commands it sends and the exported entry points' types. The plugin, the stand-in host, the
// tests and the benchmarks all use this one declaration. The show flags that place a picture
// (kShowFitToWindow, kShowFitLargerOnly, kShowCenter) are portable: the view geometry, which
// reads them, declares them, and this header brings them.
#pragma once

#include <windows.h>

#include <cstdint>

#include "viewer/geometry.h"

namespace lumora {

// The host's default-parameters record: its size, the interface version and the host's own
// settings-file name in the system ANSI code page.
struct ListDefaultParams {
    int32_t size;
    uint32_t pluginInterfaceVersionLow;
    uint32_t pluginInterfaceVersionHi;
    char defaultIniName[MAX_PATH];
};

// The interface version the host says it speaks (2.12) in ListDefaultParams.
inline constexpr uint32_t kListInterfaceVersionHi = 2;
inline constexpr uint32_t kListInterfaceVersionLow = 12;

// ListSendCommand's commands.
inline constexpr int kListCommandCopy = 1;       // copy the selection (the picture)
inline constexpr int kListCommandNewParams = 2;  // the parameter holds the new show flags

using ListLoadFn = HWND(WINAPI*)(HWND parent, char* file, int showFlags);
using ListLoadWFn = HWND(WINAPI*)(HWND parent, WCHAR* file, int showFlags);
using ListLoadNextFn = int(WINAPI*)(HWND parent, HWND listWindow, char* file, int showFlags);
using ListLoadNextWFn = int(WINAPI*)(HWND parent, HWND listWindow, WCHAR* file, int showFlags);
using ListCloseWindowFn = void(WINAPI*)(HWND listWindow);
using ListSendCommandFn = int(WINAPI*)(HWND listWindow, int command, int parameter);
using ListSetDefaultParamsFn = void(WINAPI*)(ListDefaultParams* params);
using ListGetDetectStringFn = void(WINAPI*)(char* detectString, int maxLength);
using ListGetPreviewBitmapFn = HBITMAP(WINAPI*)(char* file, int width, int height, char* contents, int contentsSize);
using ListGetPreviewBitmapWFn = HBITMAP(WINAPI*)(WCHAR* file, int width, int height, char* contents,
                                                 int contentsSize);
using ListSearchTextFn = int(WINAPI*)(HWND listWindow, void* searchString, int searchParameter);
using ListPrintWFn = int(WINAPI*)(HWND listWindow, WCHAR* file, WCHAR* printer, int printFlags, RECT* margins);

// Entry point `name` of a loaded plugin as type Fn; null when the plugin does not export it.
template <class Fn>
Fn listEntry(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace lumora
