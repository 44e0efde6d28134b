// The library entry point and the exported Lister entry points. Only the names in lumora.def
// are exported.
#include <windows.h>

#include "viewer/boundary_win.h"
#include "plugin/plugin_win.h"

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        lumora::setModuleInstance(instance);
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

// Each entry runs behind the exception boundary: the host sees only its documented results.
HWND WINAPI ListLoad(HWND parent, char* fileToLoad, int) {
    return lumora::guardEntry(L"ListLoad", HWND{}, [&] { return lumora::listLoadAnsi(parent, fileToLoad); });
}

HWND WINAPI ListLoadW(HWND parent, WCHAR* fileToLoad, int) {
    return lumora::guardEntry(L"ListLoadW", HWND{}, [&] { return lumora::listLoadW(parent, fileToLoad); });
}

void WINAPI ListCloseWindow(HWND listWindow) {
    lumora::guardEntry(L"ListCloseWindow", 0, [&] {
        lumora::listCloseWindow(listWindow);
        return 0;
    });
}

void WINAPI ListGetDetectString(char* detectString, int maxLength) {
    lumora::guardEntry(L"ListGetDetectString", 0, [&] {
        lumora::listGetDetectString(detectString, maxLength);
        return 0;
    });
}

// Exported as ListSearchText and ListSearchTextW: no text search, always the host's not-found 1.
int WINAPI ListSearchText(HWND, void*, int) { return 1; }

int WINAPI ListSendCommand(HWND listWindow, int command, int parameter) {
    return lumora::guardEntry(L"ListSendCommand", 1, [&] { return lumora::listSendCommand(listWindow, command, parameter); });
}

void WINAPI ListSetDefaultParams(lumora::ListDefaultParams* params) {
    lumora::guardEntry(L"ListSetDefaultParams", 0, [&] {
        lumora::listSetDefaultParams(params);
        return 0;
    });
}

}  // extern "C"
