// Lumora.wlx64 loaded as the file manager loads it, and its Lister entry points looked up by
// name: shared by the Windows tests and benchmarks that go through the exports.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <string>

#include "plugin/lister_api_win.h"
#include "test_support.h"

namespace lumora::test {

// The built plugin's path: LUMORA_BIN (set by CTest) or the build's bin folder.
inline std::wstring pluginPath() {
    const char* bin = std::getenv("LUMORA_BIN");
    return widePath(std::string(bin ? bin : LUMORA_BINARY_DIR "/bin") + "/Lumora.wlx64");
}

template <class Fn>
Fn pluginEntry(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// One reference to the plugin for the object's life, with its entry points.
struct PluginExports {
    HMODULE module = nullptr;
    ListLoadWFn loadW = nullptr;
    ListLoadNextWFn nextW = nullptr;
    ListCloseWindowFn close = nullptr;
    ListSendCommandFn command = nullptr;
    ListGetPreviewBitmapWFn previewW = nullptr;

    PluginExports() : module(LoadLibraryW(pluginPath().c_str())) {
        if (!module) return;
        loadW = pluginEntry<ListLoadWFn>(module, "ListLoadW");
        nextW = pluginEntry<ListLoadNextWFn>(module, "ListLoadNextW");
        close = pluginEntry<ListCloseWindowFn>(module, "ListCloseWindow");
        command = pluginEntry<ListSendCommandFn>(module, "ListSendCommand");
        previewW = pluginEntry<ListGetPreviewBitmapWFn>(module, "ListGetPreviewBitmapW");
    }
    ~PluginExports() {
        if (module) FreeLibrary(module);
    }
    PluginExports(const PluginExports&) = delete;
    PluginExports& operator=(const PluginExports&) = delete;
    bool ok() const { return module && loadW && nextW && close && command && previewW; }
};

}  // namespace lumora::test
