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

// One reference to the plugin for the object's life (by default the built one), with every entry
// point it exports; null where it exports none.
struct PluginExports {
    HMODULE module = nullptr;
    ListLoadFn load = nullptr;
    ListLoadWFn loadW = nullptr;
    ListLoadNextFn next = nullptr;
    ListLoadNextWFn nextW = nullptr;
    ListCloseWindowFn close = nullptr;
    ListSendCommandFn command = nullptr;
    ListSetDefaultParamsFn defaults = nullptr;
    ListGetDetectStringFn detect = nullptr;
    ListSearchTextFn search = nullptr;
    ListSearchTextFn searchW = nullptr;
    ListGetPreviewBitmapFn preview = nullptr;
    ListGetPreviewBitmapWFn previewW = nullptr;
    ListPrintWFn printW = nullptr;

    explicit PluginExports(const std::wstring& file = pluginPath()) : module(LoadLibraryW(file.c_str())) {
        if (!module) return;
        load = listEntry<ListLoadFn>(module, "ListLoad");
        loadW = listEntry<ListLoadWFn>(module, "ListLoadW");
        next = listEntry<ListLoadNextFn>(module, "ListLoadNext");
        nextW = listEntry<ListLoadNextWFn>(module, "ListLoadNextW");
        close = listEntry<ListCloseWindowFn>(module, "ListCloseWindow");
        command = listEntry<ListSendCommandFn>(module, "ListSendCommand");
        defaults = listEntry<ListSetDefaultParamsFn>(module, "ListSetDefaultParams");
        detect = listEntry<ListGetDetectStringFn>(module, "ListGetDetectString");
        search = listEntry<ListSearchTextFn>(module, "ListSearchText");
        searchW = listEntry<ListSearchTextFn>(module, "ListSearchTextW");
        preview = listEntry<ListGetPreviewBitmapFn>(module, "ListGetPreviewBitmap");
        previewW = listEntry<ListGetPreviewBitmapWFn>(module, "ListGetPreviewBitmapW");
        printW = listEntry<ListPrintWFn>(module, "ListPrintW");
    }
    ~PluginExports() {
        if (module) FreeLibrary(module);
    }
    PluginExports(const PluginExports&) = delete;
    PluginExports& operator=(const PluginExports&) = delete;
    bool ok() const { return module && loadW && nextW && close && command && previewW; }

    // The host's settings file inside `folder`, as the host names it through ListSetDefaultParams;
    // the plugin keeps Lumora.ini beside it.
    void useSettingsFolder(const std::string& folder) const {
        ListDefaultParams p{};
        p.size = sizeof(p);
        p.pluginInterfaceVersionLow = kListInterfaceVersionLow;
        p.pluginInterfaceVersionHi = kListInterfaceVersionHi;
        const std::wstring wide = widePath(folder + "/wincmd.ini");
        WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, p.defaultIniName, MAX_PATH, nullptr, nullptr);
        defaults(&p);
    }
};

}  // namespace lumora::test
