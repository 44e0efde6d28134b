// The library entry point and the exported Lister entry points. Only the names in lumora.def
// are exported.
#include <windows.h>

#include "plugin/plugin_win.h"

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        lumora::setModuleInstance(instance);
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

HWND WINAPI ListLoad(HWND parent, char* fileToLoad, int) { return lumora::listLoadAnsi(parent, fileToLoad); }

HWND WINAPI ListLoadW(HWND parent, WCHAR* fileToLoad, int) { return lumora::listLoadW(parent, fileToLoad); }

void WINAPI ListCloseWindow(HWND listWindow) { lumora::listCloseWindow(listWindow); }

void WINAPI ListGetDetectString(char* detectString, int maxLength) {
    lumora::listGetDetectString(detectString, maxLength);
}

// Exported as ListSearchText and ListSearchTextW: no text search, always the host's not-found 1.
int WINAPI ListSearchText(HWND, void*, int) { return 1; }

int WINAPI ListSendCommand(HWND listWindow, int command, int parameter) {
    return lumora::listSendCommand(listWindow, command, parameter);
}

void WINAPI ListSetDefaultParams(lumora::ListDefaultParams* params) { lumora::listSetDefaultParams(params); }

}  // extern "C"
