/*
 * Starts threads that each own a reference to this module, so the code they execute stays mapped
 * until they end. startModuleThread takes the reference and passes it on in a heap ThreadStart;
 * moduleThreadMain frees that, lowers the counter and gives the reference up as it exits.
 */
#include "core/module_thread_win.h"

#include <atomic>
#include <memory>
#include <new>

namespace lumora {

namespace {

std::atomic<int> g_running{0};

struct ThreadStart {
    std::function<void()> body;
    HMODULE module = nullptr;
};

DWORD WINAPI moduleThreadMain(void* parameter) {
    HMODULE module = nullptr;
    {
        // Everything the body owns goes before the module may be unloaded.
        std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(parameter));
        module = start->module;
        try {
            start->body();
        } catch (...) {
        }
    }
    g_running.fetch_sub(1);
    // FreeLibrary followed by a return could unmap the very code that returns.
    FreeLibraryAndExitThread(module, 0);
}

}  // namespace

bool startModuleThread(std::function<void()> body, DWORD* threadId) {
    HMODULE module = nullptr;
    // The lookup raises the module's reference count, so each failure below has to release it.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&moduleThreadMain),
                            &module)) {
        return false;
    }
    ThreadStart* start = new (std::nothrow) ThreadStart;
    if (!start) {
        FreeLibrary(module);
        return false;
    }
    start->body = std::move(body);
    start->module = module;
    // Counted before the thread exists; a short body could otherwise lower the counter first.
    g_running.fetch_add(1);
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, moduleThreadMain, start, 0, &id);
    if (!thread) {
        g_running.fetch_sub(1);
        delete start;
        FreeLibrary(module);
        return false;
    }
    CloseHandle(thread);
    if (threadId) *threadId = id;
    return true;
}

int runningModuleThreads() { return g_running.load(); }

}  // namespace lumora
