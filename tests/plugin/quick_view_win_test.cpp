// Stepping through a folder as the file manager's quick view does: Lumora.wlx64 loaded as the
// host loads it, ListLoadW for the first file, ListLoadNextW for each next one and
// ListCloseWindow at the end, onto a picture of every format a folder walk meets. No export
// holds the host's GUI thread for a decode: each returns at once and the picture arrives from
// the window's worker; a close during a load returns at once and leaves no thread behind once
// the abandoned loads end; and the plugin loaded and freed again leaves nothing registered.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "lister_window_win.h"
#include "plugin_exports_win.h"
#include "test_support.h"
#include "core/text.h"
#include "viewer/loader_win.h"

using namespace lumora;
using namespace lumora::test;

namespace {

// The files of one walk, each of 3000 x 2000 unless said.
const std::vector<std::string> kWalk = {"qv.jpg",  "qv_progressive.jpg", "qv.heic", "qv.avif",      "qv.jxl", "qv.webp",
                                        "qv.jp2",  "qv.png",             "qv.tif",  "qv_anim.webp", "qv.cbz"};

// Generous: the goal of 50 ms is the benchmark's; here a decode on the GUI thread shows.
constexpr long long kPromptMs = 200;

long long millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// The threads of this process that started in the module's code (loaders, their libraries'
// helpers, batch workers): none is left once the abandoned loads have ended.
int threadsStartedIn(HMODULE module) {
    using QueryThread = NTSTATUS(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
    static const auto query = reinterpret_cast<QueryThread>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
    const auto base = reinterpret_cast<uintptr_t>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + static_cast<uintptr_t>(dos->e_lfanew));
    const uintptr_t end = base + nt->OptionalHeader.SizeOfImage;
    int count = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
        HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID);
        if (!thread) continue;
        uintptr_t start = 0;
        constexpr ULONG kThreadQuerySetWin32StartAddress = 9;
        if (query && query(thread, kThreadQuerySetWin32StartAddress, &start, sizeof(start), nullptr) == 0 &&
            start >= base && start < end)
            ++count;
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return count;
}

bool waitUntil(const std::function<bool()>& done, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        pump();
        Sleep(20);
    }
    return true;
}

class QuickView : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(plugin.ok());
        // Each test runs in a process of its own: its settings go to a folder of its own.
        SetEnvironmentVariableW(L"APPDATA", widePath(dir.path()).c_str());
    }

    HWND open(const std::string& name) {
        std::wstring path = widePath(generatedFixture(name));
        return plugin.loadW(lister.get(), path.data(), kDefaultShowFlags);
    }
    int next(HWND window, const std::string& name) {
        std::wstring path = widePath(generatedFixture(name));
        return plugin.nextW(lister.get(), window, path.data(), kDefaultShowFlags);
    }

    TempDir dir;
    PluginExports plugin;
    Lister lister{1280, 800};
};

}  // namespace

// Every step returns at once, the window says it loads, and the picture arrives without an
// error; the picture shown meanwhile is the previous one.
TEST_F(QuickView, EveryStepReturnsAtOnceAndThePictureArrivesFromTheWorker) {
    HWND window = open("plugin_quads.png");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitForLoad(window));
    for (const std::string& name : kWalk) {
        SCOPED_TRACE(name);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(next(window, name), 0);
        EXPECT_LT(millisecondsSince(start), kPromptMs) << "ListLoadNextW held the GUI thread";
        ASSERT_TRUE(waitForLoad(window, 120000));
        const ViewerWindow& v = stateOf(window);
        EXPECT_TRUE(v.loadError.empty()) << toUtf8(v.loadError);
        ASSERT_TRUE(v.loaded);
        EXPECT_EQ(v.path, widePath(generatedFixture(name)));
        ASSERT_FALSE(v.image.frames.empty());
        if (name == "qv_anim.webp") {
            EXPECT_EQ(v.image.frames.size(), 12u);
            EXPECT_EQ(v.image.frames[0].width, 640);
        } else if (name == "qv.cbz") {
            EXPECT_TRUE(v.archiveMode);
            EXPECT_EQ(v.pages.size(), 3u);
            EXPECT_EQ(v.image.frames[0].width, 1500);
        } else {
            EXPECT_EQ(v.image.frames[0].width, 3000);
            EXPECT_EQ(v.image.frames[0].height, 2000);
        }
    }
    plugin.close(window);
}

// A file the quick look refuses gives 1 and leaves the window's picture, path and zoom as they
// were; a damaged file whose header is sound is taken, and its error shows in the window.
TEST_F(QuickView, RefusedFilesLeaveTheWindowAndDamagedOnesSayWhy) {
    HWND window = open("qv.jpg");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitForLoad(window, 120000));
    const ViewerWindow& v = stateOf(window);
    sendKey(window, '2');  // 200 %
    const double zoom = v.zoom;
    const std::wstring path = v.path;
    const Shot before = capture(window);
    for (const char* refused : {"plugin_broken.png", "no_such_file.png", "shadows.zip"}) {
        SCOPED_TRACE(refused);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(next(window, refused), 1);
        EXPECT_LT(millisecondsSince(start), kPromptMs);
        EXPECT_FALSE(v.loading);
        EXPECT_EQ(v.path, path);
        EXPECT_EQ(v.zoom, zoom);
        EXPECT_EQ(capture(window).pixels, before.pixels);
    }
    EXPECT_EQ(next(window, "qv_damaged.webp"), 0);
    ASSERT_TRUE(waitForLoad(window, 60000));
    EXPECT_FALSE(v.loaded);
    EXPECT_FALSE(v.loadError.empty());
    EXPECT_EQ(v.path, widePath(generatedFixture("qv_damaged.webp")));
    EXPECT_NE(capture(window).pixels, before.pixels) << "the old picture went";
    plugin.close(window);
}

// ListCloseWindow 30 ms into each format's load returns at once; every thread the loads started
// ends by itself afterwards.
TEST_F(QuickView, ClosingDuringEachLoadReturnsAtOnceAndLeavesNoThread) {
    for (const std::string& name : kWalk) {
        SCOPED_TRACE(name);
        HWND window = open("plugin_quads.png");
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(waitForLoad(window));
        ASSERT_EQ(next(window, name), 0);
        Sleep(30);
        const auto start = std::chrono::steady_clock::now();
        plugin.close(window);
        EXPECT_LT(millisecondsSince(start), kPromptMs) << "the close waited for the decode";
        EXPECT_FALSE(IsWindow(window));
    }
    EXPECT_TRUE(waitUntil([&] { return threadsStartedIn(plugin.module) == 0; }, 120))
        << threadsStartedIn(plugin.module) << " threads of the plugin still run";
}

// Loaded, used and freed twenty times over, as a host that unloads idle plugins does: no window
// class stays registered for code that is gone, and no thread of the plugin is left.
TEST(QuickViewModule, LoadingAndFreeingThePluginLeavesNothingBehind) {
    Lister lister(400, 300);
    std::wstring path = widePath(generatedFixture("qv.jpg"));
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        HMODULE module = LoadLibraryW(pluginPath().c_str());
        ASSERT_NE(module, nullptr);
        const auto loadW = listEntry<ListLoadWFn>(module, "ListLoadW");
        const auto close = listEntry<ListCloseWindowFn>(module, "ListCloseWindow");
        HWND window = loadW(lister.get(), path.data(), kDefaultShowFlags);
        ASSERT_NE(window, nullptr);
        Sleep(i % 4 == 0 ? 200 : 10);  // sometimes the load has ended, mostly it runs
        pump();
        close(window);
        pump();
        FreeLibrary(module);
    }
    // The plugin stays loaded only while an abandoned load still runs.
    EXPECT_TRUE(waitUntil([] { return GetModuleHandleW(L"Lumora.wlx64") == nullptr; }, 120)) << "never unloaded";
    WNDCLASSEXW info{};
    info.cbSize = sizeof(info);
    EXPECT_FALSE(GetClassInfoExW(GetModuleHandleW(nullptr), L"LumoraWLXWindow", &info));
    // Loaded once more (at whatever address), it opens a window again.
    PluginExports again;
    ASSERT_TRUE(again.ok());
    HWND window = again.loadW(lister.get(), path.data(), kDefaultShowFlags);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitForLoad(window, 120000));
    again.close(window);
    EXPECT_TRUE(waitUntil([&] { return threadsStartedIn(again.module) == 0; }, 60));
}
