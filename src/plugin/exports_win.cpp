// The library entry point and the exported Lister entry points. Only the names in lumora.def
// are exported.
#include <windows.h>

#include "viewer/boundary_win.h"
#include "plugin/plugin_win.h"
#include "viewer/print_win.h"

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        lumora::setModuleInstance(instance);
        DisableThreadLibraryCalls(instance);
    }
    // Freed by the host (not the process ending): a class left registered would point into code
    // that is gone when the plugin is loaded again at another address.
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) lumora::unregisterViewerClass();
    return TRUE;
}

// Each entry runs behind the exception boundary: the host sees only its documented results.
HWND WINAPI ListLoad(HWND parent, char* fileToLoad, int showFlags) {
    return lumora::guardEntry(L"ListLoad", HWND{}, [&] { return lumora::listLoadAnsi(parent, fileToLoad, showFlags); });
}

HWND WINAPI ListLoadW(HWND parent, WCHAR* fileToLoad, int showFlags) {
    return lumora::guardEntry(L"ListLoadW", HWND{}, [&] { return lumora::listLoadW(parent, fileToLoad, showFlags); });
}

// The window moves on to the next file; 1 tells the host to close it and load instead.
int WINAPI ListLoadNext(HWND parent, HWND listWindow, char* fileToLoad, int showFlags) {
    return lumora::guardEntry(L"ListLoadNext", 1,
                              [&] { return lumora::listLoadNextAnsi(parent, listWindow, fileToLoad, showFlags); });
}

int WINAPI ListLoadNextW(HWND parent, HWND listWindow, WCHAR* fileToLoad, int showFlags) {
    return lumora::guardEntry(L"ListLoadNextW", 1,
                              [&] { return lumora::listLoadNextW(parent, listWindow, fileToLoad, showFlags); });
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

// Thumbnails, on host threads other than the GUI thread, several at once. The first bytes of the
// file that the host passes are not needed: the file is read as far as its format requires.
HBITMAP WINAPI ListGetPreviewBitmap(char* fileToLoad, int width, int height, char*, int) {
    return lumora::guardEntry(L"ListGetPreviewBitmap", HBITMAP{},
                              [&] { return lumora::listGetPreviewBitmapAnsi(fileToLoad, width, height); });
}

HBITMAP WINAPI ListGetPreviewBitmapW(WCHAR* fileToLoad, int width, int height, char*, int) {
    return lumora::guardEntry(L"ListGetPreviewBitmapW", HBITMAP{},
                              [&] { return lumora::listGetPreviewBitmapW(fileToLoad, width, height); });
}

// Printing from the host's Lister menu: the picture as shown, fitted within the margins (1/100 mm).
int WINAPI ListPrint(HWND listWindow, char* fileToPrint, char* defPrinter, int printFlags, RECT* margins) {
    return lumora::guardEntry(L"ListPrint", lumora::kPrintError, [&] {
        return lumora::listPrintAnsi(listWindow, fileToPrint, defPrinter, printFlags, margins);
    });
}

int WINAPI ListPrintW(HWND listWindow, WCHAR* fileToPrint, WCHAR* defPrinter, int printFlags, RECT* margins) {
    return lumora::guardEntry(L"ListPrintW", lumora::kPrintError, [&] {
        return lumora::listPrintW(listWindow, fileToPrint, defPrinter, printFlags, margins);
    });
}

}  // extern "C"
