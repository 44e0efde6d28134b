// Archives page by page under Wine: real zip and 7z archives unpacked by tar.exe (the cross-built
// bsdtar installed in the prefix's system folder), the page list, entries and links that lead
// outside the extraction folder, the folder's removal with its window, and a stand-in tar.exe
// for the command line, the exit codes and the time-out.
#include <gtest/gtest.h>

#include <windows.h>

#include <shlobj.h>
#include <tlhelp32.h>
#include <winioctl.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/text.h"
#include "load/archive_win.h"
#include "plugin/plugin_win.h"
#include "test_support.h"
#include "viewer/loader_win.h"
#include "viewer/open_win.h"

using namespace lumora;
using namespace lumora::test;

namespace {

std::wstring fixture(const std::string& name) { return widePath(generatedFixture(name)); }

std::wstring temporaryFolder() {
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD n = GetTempPathW(MAX_PATH, buffer);
    return std::wstring(buffer, n);
}

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void makeFile(const std::wstring& path) {
    SHCreateDirectoryExW(nullptr, folderOf(path).c_str(), nullptr);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << toUtf8(path);
    DWORD written = 0;
    WriteFile(file, "x", 1, &written, nullptr);
    CloseHandle(file);
}

std::wstring readUtf16(const std::wstring& path) {
    const std::vector<uint8_t> bytes = readBytes(toUtf8(path));
    std::wstring text(bytes.size() / 2, L'\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<wchar_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return text;
}

// The record of one viewer window without its window, torn down as the window's destruction
// tears it down.
class Viewer {
public:
    ~Viewer() { destroy(); }
    ViewerWindow& operator*() { return *record_; }
    ViewerWindow* operator->() { return record_; }
    void destroy() {
        destroyViewer(record_);
        record_ = nullptr;
    }

private:
    ViewerWindow* record_ = new ViewerWindow;
};

// The pages relative to the extraction folder, each checked to lie inside it.
std::vector<std::wstring> relativePages(const ViewerWindow& viewer) {
    std::vector<std::wstring> out;
    const std::wstring inside = viewer.tempFolder + L"\\";
    for (const std::wstring& page : viewer.pages) {
        EXPECT_EQ(page.compare(0, inside.size(), inside), 0) << toUtf8(page);
        out.push_back(page.substr(std::min(inside.size(), page.size())));
    }
    return out;
}

// This process's extraction folders in the temporary folder.
std::vector<std::wstring> ownExtractionFolders() {
    const std::wstring temp = temporaryFolder();
    const std::wstring pattern = temp + kExtractionFolderPrefix + std::to_wstring(GetCurrentProcessId()) + L"_*";
    std::vector<std::wstring> folders;
    WIN32_FIND_DATAW entry{};
    HANDLE find = FindFirstFileW(pattern.c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return folders;
    do folders.push_back(temp + entry.cFileName);
    while (FindNextFileW(find, &entry));
    FindClose(find);
    return folders;
}

uint64_t creationTime(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return (uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

// tar.exe processes this process started that are still running. Process ids are reused (under
// Wine quickly), so a process whose parent id is ours but that is older than this process belongs
// to an earlier owner of the id, such as a test running beside this one; and Wine starts helpers
// of its own (a console host) as children of a test, which are not what the test is about.
int runningChildren() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    const uint64_t ourStart = creationTime(GetCurrentProcess());
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    int count = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID != GetCurrentProcessId() || _wcsicmp(entry.szExeFile, L"tar.exe") != 0) continue;
        HANDLE child = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (!child) continue;  // gone since the snapshot
        const uint64_t started = creationTime(child);
        CloseHandle(child);
        count += started != 0 && started >= ourStart;
    }
    CloseHandle(snapshot);
    return count;
}

// A folder holding the stand-in tar.exe, to be named as the system folder.
struct FakeTar {
    TempDir dir;
    std::wstring folder = widePath(dir.path());
    FakeTar() {
        const char* bin = std::getenv("LUMORA_BIN");
        const std::wstring program = widePath(std::string(bin ? bin : LUMORA_BINARY_DIR "/bin") + "/lumora_fake_tar.exe");
        EXPECT_TRUE(CopyFileW(program.c_str(), (folder + L"\\tar.exe").c_str(), FALSE)) << toUtf8(program);
    }
    ExtractionOptions options(DWORD timeoutMs = 60000) const { return ExtractionOptions{folder, timeoutMs}; }
};

// An environment variable of this process (and so of the programs it starts) for one scope.
class ScopedEnvironment {
public:
    ScopedEnvironment(const wchar_t* name, const wchar_t* value) : name_(name) { SetEnvironmentVariableW(name, value); }
    ~ScopedEnvironment() { SetEnvironmentVariableW(name_, nullptr); }

private:
    const wchar_t* name_;
};

// Makes `link` a junction to `target` (a mount-point reparse point); false where the platform
// cannot.
bool makeJunction(const std::wstring& link, const std::wstring& target) {
    if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
    HANDLE handle = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const std::wstring substitute = L"\\??\\" + target;
    const size_t substituteBytes = substitute.size() * sizeof(wchar_t);
    const size_t printBytes = target.size() * sizeof(wchar_t);
    // Tag, data length, reserved; substitute offset and length, print offset and length; the
    // two names, each ended by a NUL.
    const size_t dataLength = 8 + substituteBytes + 2 + printBytes + 2;
    std::vector<uint8_t> buffer(8 + dataLength, 0);
    auto put16 = [&](size_t at, size_t value) {
        buffer[at] = static_cast<uint8_t>(value);
        buffer[at + 1] = static_cast<uint8_t>(value >> 8);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    for (int i = 0; i < 4; ++i) buffer[static_cast<size_t>(i)] = static_cast<uint8_t>(tag >> (8 * i));
    put16(4, dataLength);
    put16(8, 0);
    put16(10, substituteBytes);
    put16(12, substituteBytes + 2);
    put16(14, printBytes);
    std::memcpy(buffer.data() + 16, substitute.data(), substituteBytes);
    std::memcpy(buffer.data() + 16 + substituteBytes + 2, target.data(), printBytes);
    DWORD returned = 0;
    const bool made = DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                                      nullptr, 0, &returned, nullptr) != 0;
    CloseHandle(handle);
    return made;
}

const std::vector<std::wstring> kComicPages = {L"1.png", L"2.png", L"9.png", L"10.png", L"chapter2\\a.png",
                                               L"Chapter10\\b.jpg", L"shot.nef"};

}  // namespace

TEST(ArchivePages, EveryArchiveKindListsItsPagesInNaturalOrder) {
    const std::wstring prefix = temporaryFolder() + kExtractionFolderPrefix + std::to_wstring(GetCurrentProcessId()) + L"_";
    for (const char* name : {"comic.cbz", "SHOUT.CBZ", "comic.zip", "comic.7z", "comic.cb7"}) {
        SCOPED_TRACE(name);
        Viewer viewer;
        ASSERT_TRUE(openDocument(*viewer, fixture(name)));
        EXPECT_TRUE(viewer->archiveMode);
        EXPECT_EQ(viewer->tempFolder.compare(0, prefix.size(), prefix), 0) << toUtf8(viewer->tempFolder);
        EXPECT_EQ(relativePages(*viewer), kComicPages);
        EXPECT_EQ(viewer->pageIndex, 0);
        ASSERT_TRUE(viewer->loaded);
        EXPECT_EQ(viewer->image.frames[0].width, 11);
        EXPECT_EQ(viewer->message, L"");  // unpacked completely
    }
}

TEST(ArchivePages, PagesLoadByIndexAndAFailedPageKeepsThePrevious) {
    Viewer viewer;
    ASSERT_TRUE(openDocument(*viewer, fixture("comic.cbz")));
    struct Load {
        int32_t index;
        int32_t width;
    };
    for (const Load& load : {Load{5, 15}, Load{3, 13}, Load{1, 12}, Load{4, 14}, Load{0, 11}, Load{3, 13}}) {
        ASSERT_TRUE(loadPage(*viewer, load.index)) << load.index;
        EXPECT_EQ(viewer->pageIndex, load.index);
        EXPECT_EQ(viewer->image.frames[0].width, load.width);
    }
    // 9.png is text and shot.nef holds no preview: page 3 stays with its number.
    for (int32_t broken : {2, 6}) {
        EXPECT_FALSE(loadPage(*viewer, broken));
        EXPECT_EQ(viewer->pageIndex, 3);
        EXPECT_EQ(viewer->image.frames[0].width, 13);
        EXPECT_EQ(viewer->message.rfind(L"Cannot display " + fileNameOf(viewer->pages[static_cast<size_t>(broken)]) + L": ", 0),
                  0u)
            << toUtf8(viewer->message);
    }
}

TEST(ArchivePages, StepsClampAtTheEndsAndHomeEndJump) {
    Viewer viewer;
    ASSERT_TRUE(openDocument(*viewer, fixture("comic.cbz")));
    // Pages 1.png (11 px wide), 2.png (12 px), then a page that fails (9.png is text).
    viewer->pages.resize(3);
    stepFrameOrPage(*viewer, +1);
    EXPECT_EQ(viewer->pageIndex, 1);
    EXPECT_EQ(viewer->image.frames[0].width, 12);
    stepFrameOrPage(*viewer, +1);  // the broken page is tried and the page stays
    EXPECT_EQ(viewer->pageIndex, 1);
    EXPECT_EQ(viewer->message.rfind(L"Cannot display 9.png: ", 0), 0u) << toUtf8(viewer->message);
    stepFrameOrPage(*viewer, -100000);  // Home
    EXPECT_EQ(viewer->pageIndex, 0);
    EXPECT_EQ(viewer->image.frames[0].width, 11);
    viewer->pages.resize(2);
    stepFrameOrPage(*viewer, +100000);  // End
    EXPECT_EQ(viewer->pageIndex, 1);
    viewer->message.clear();
    stepFrameOrPage(*viewer, +1);  // Right on the last page: nothing is loaded, nothing shown
    EXPECT_EQ(viewer->pageIndex, 1);
    EXPECT_TRUE(viewer->message.empty());
    stepFrameOrPage(*viewer, -1);
    EXPECT_EQ(viewer->pageIndex, 0);
}

// A zip whose directory names no page is refused before anything is unpacked; an archive found
// to hold none only once unpacked (a 7z of text) opens and says so in the window, its folder gone.
TEST(ArchivePages, ArchivesWithoutPagesAreRefusedOrSaySo) {
    const std::vector<std::wstring> before = ownExtractionFolders();
    {
        Viewer viewer;
        EXPECT_FALSE(openDocument(*viewer, fixture("shadows.zip")));
        EXPECT_TRUE(viewer->pages.empty());
        EXPECT_FALSE(viewer->loaded);
        EXPECT_EQ(viewer->loadError, kNoPagesText);
        EXPECT_EQ(ownExtractionFolders(), before) << "nothing was unpacked";
    }
    {
        Viewer viewer;
        EXPECT_TRUE(openDocument(*viewer, fixture("textonly.7z")));
        EXPECT_TRUE(viewer->pages.empty());
        EXPECT_FALSE(viewer->loaded);
        EXPECT_EQ(viewer->loadError, kNoPagesText);
        EXPECT_EQ(ownExtractionFolders(), before) << "the folder went with the load";
    }
}

TEST(ArchivePages, TheListerWindowOwnsTheExtractionFolder) {
    setModuleInstance(GetModuleHandleW(nullptr));
    static const HWND parent = CreateWindowExW(0, L"STATIC", L"Lister", WS_POPUP | WS_VISIBLE, 0, 0, 200, 150, nullptr,
                                               nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(parent, nullptr);
    const std::vector<std::wstring> before = ownExtractionFolders();

    const HWND window = listLoadW(parent, fixture("comic.cbz").c_str());
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitForLoad(window));  // unpacked on the window's worker
    const std::vector<std::wstring> during = ownExtractionFolders();
    ASSERT_EQ(during.size(), before.size() + 1);
    std::wstring folder;
    for (const std::wstring& f : during) {
        if (std::find(before.begin(), before.end(), f) == before.end()) folder = f;
    }
    EXPECT_TRUE(exists(folder + L"\\chapter2\\a.png"));
    EXPECT_TRUE(exists(folder + L"\\__MACOSX\\._2.png"));
    listCloseWindow(window);
    EXPECT_FALSE(exists(folder));
    EXPECT_EQ(ownExtractionFolders(), before);

    // An archive without pages gives no window and leaves no folder.
    EXPECT_EQ(listLoadW(parent, fixture("shadows.zip").c_str()), nullptr);
    EXPECT_EQ(ownExtractionFolders(), before);
}

TEST(ArchivePages, EntriesLeadingOutsideStayInside) {
    const std::wstring temp = temporaryFolder();
    const std::vector<std::wstring> outside = {
        temp + L"lumora_escape_dotdot.png",      temp + L"lumora_escape_backslash.png",
        L"C:\\lumora_escape_root.png",           L"C:\\lumora_escape_drive.png",
        L"C:\\lumora_escape_link.png",           L"C:\\lumora_escape_backslash.png",
        L"Z:\\lumora_escape_root.png",           L"Z:\\lumora_escape_drive.png",
    };
    for (const std::wstring& path : outside) DeleteFileW(path.c_str());  // left by an earlier faulty run

    Viewer viewer;
    EXPECT_TRUE(openDocument(*viewer, fixture("escape.zip")));
    for (const std::wstring& path : outside) EXPECT_FALSE(exists(path)) << toUtf8(path);
    const std::vector<std::wstring> pages = relativePages(*viewer);
    EXPECT_NE(std::find(pages.begin(), pages.end(), L"inside.png"), pages.end());
    // bsdtar refuses the entries and says so in its exit code.
    EXPECT_EQ(viewer->message, tarExitCodeText(1));
}

// linktree holds page.png, a link to a folder of pages and a link to a page, made on the Linux
// side. Wine reports the folder link as a reparse point but the file link as a plain file, so
// here only the folder link shows the rule; on Windows both are reparse points.
TEST(ArchivePages, LinksInTheFolderAreNotWalked) {
    const std::wstring folder = fixture("linktree");
    std::vector<std::wstring> expected = {folder + L"\\page.png"};
    WIN32_FIND_DATAW entry{};
    HANDLE find = FindFirstFileW((folder + L"\\alias.png").c_str(), &entry);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    FindClose(find);
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) expected.insert(expected.begin(), folder + L"\\alias.png");
    EXPECT_EQ(listArchivePages(folder), expected);
}

TEST(ArchivePages, RemovalDeletesOnlyExtractionFolders) {
    const std::wstring temp = temporaryFolder();
    const DWORD pid = GetCurrentProcessId();
    // Tick values no window of this run uses.
    const std::wstring own = extractionFolderPath(temp, pid, 1);
    makeFile(own + L"\\a\\b\\p.png");
    makeFile(own + L"\\x.png");
    removeExtractionFolder(own);
    EXPECT_FALSE(exists(own));

    // A folder of that name elsewhere, a sub-folder and a path climbing out of one stay.
    TempDir elsewhere;
    const std::wstring foreign = widePath(elsewhere.path()) + L"\\" + extractionFolderName(pid, 2);
    makeFile(foreign + L"\\keep.png");
    removeExtractionFolder(foreign);
    EXPECT_TRUE(exists(foreign + L"\\keep.png"));

    const std::wstring second = extractionFolderPath(temp, pid, 3);
    makeFile(second + L"\\sub\\keep.png");
    removeExtractionFolder(second + L"\\sub");
    removeExtractionFolder(second + L"\\sub\\..");
    EXPECT_TRUE(exists(second + L"\\sub\\keep.png"));
    removeExtractionFolder(second);
    EXPECT_FALSE(exists(second));
}

TEST(ArchiveExtraction, CommandLineAndExitCodes) {
    FakeTar tar;
    TempDir out;
    const std::wstring destination = widePath(out.path());
    const std::wstring log = tar.folder + L"\\command.txt";
    ScopedEnvironment logTo(L"LUMORA_FAKE_TAR_LOG", log.c_str());
    const std::wstring archive = fixture("plugin_quads.png");
    struct Case {
        const wchar_t* mode;
        bool extracted;
        std::wstring failure;
    };
    const Case cases[] = {
        {nullptr, true, L""},
        {L"0", true, L""},
        {L"3", false, tarExitCodeText(3)},
        {L"4294967295", false, L"tar.exe could not fully extract the archive (exit code 4294967295)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode ? toUtf8(c.mode) : "unset");
        ScopedEnvironment mode(L"LUMORA_FAKE_TAR", c.mode);
        DeleteFileW(log.c_str());
        DeleteFileW((destination + L"\\page1.png").c_str());
        std::wstring failure;
        EXPECT_EQ(extractArchive(archive, destination, failure, tar.options()), c.extracted);
        EXPECT_EQ(failure, c.failure);
        EXPECT_TRUE(exists(destination + L"\\page1.png"));
        EXPECT_EQ(readUtf16(log), tarCommandLine(tar.folder, archive, destination));
    }

    TempDir empty;
    std::wstring failure;
    EXPECT_FALSE(extractArchive(archive, destination, failure, ExtractionOptions{widePath(empty.path()), 60000}));
    EXPECT_EQ(failure, L"Cannot start tar.exe (Windows 10 1803+ required).");
}

TEST(ArchiveExtraction, TimedOutExtractionShowsThePagesWritten) {
    FakeTar tar;
    ScopedEnvironment mode(L"LUMORA_FAKE_TAR", L"hang");
    constexpr DWORD kTimeoutMs = 6000;  // room for Wine to start the fake and copy the page under load
    Viewer viewer;
    ASSERT_EQ(runningChildren(), 0);
    const ULONGLONG start = GetTickCount64();
    ASSERT_TRUE(openArchive(*viewer, fixture("plugin_quads.png"), tar.options(kTimeoutMs)));
    EXPECT_GE(GetTickCount64() - start, kTimeoutMs);
    EXPECT_EQ(runningChildren(), 0);  // terminated, not left sleeping
    EXPECT_EQ(relativePages(*viewer), std::vector<std::wstring>{L"page1.png"});
    EXPECT_EQ(viewer->image.frames[0].width, 100);
    EXPECT_EQ(viewer->message, tarExitCodeText(1));  // terminated with exit code 1
}

TEST(ArchiveExtraction, AnOpenWithoutPagesKeepsTheExtractionText) {
    {
        // tar.exe writes nothing (the "archive" is a folder it cannot copy) and fails.
        FakeTar tar;
        ScopedEnvironment mode(L"LUMORA_FAKE_TAR", L"2");
        TempDir folder;
        const std::wstring archive = widePath(folder.path()) + L"\\looks_like.cb7";
        ASSERT_TRUE(CreateDirectoryW(archive.c_str(), nullptr));
        Viewer viewer;
        EXPECT_TRUE(openArchive(*viewer, archive, tar.options()));
        EXPECT_TRUE(viewer->pages.empty());
        EXPECT_FALSE(viewer->loaded);
        EXPECT_EQ(viewer->loadError, tarExitCodeText(2));
    }
    {
        TempDir empty;
        Viewer viewer;
        EXPECT_TRUE(openArchive(*viewer, fixture("comic.cbz"), ExtractionOptions{widePath(empty.path()), 60000}));
        EXPECT_FALSE(viewer->loaded);
        EXPECT_EQ(viewer->loadError, kTarStartFailedText);
    }
    {
        // A file that is not there is refused before tar.exe runs.
        Viewer viewer;
        EXPECT_FALSE(openDocument(*viewer, fixture("no_such_archive.cbz")));
        EXPECT_EQ(viewer->loadError, kNoPagesText);
    }
}

// A slow tar.exe (five seconds) runs on the window's worker: the window answers meanwhile, the
// pages arrive when it ends, and closing the window during it returns at once and ends tar.exe.
TEST(ArchiveExtraction, ASlowExtractionKeepsTheWindowAnswering) {
    FakeTar tar;
    ScopedEnvironment mode(L"LUMORA_FAKE_TAR", L"slow");
    setModuleInstance(GetModuleHandleW(nullptr));
    static const HWND parent = CreateWindowExW(0, L"STATIC", L"Lister", WS_POPUP | WS_VISIBLE, 0, 0, 200, 150, nullptr,
                                               nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(parent, nullptr);
    for (const bool closeEarly : {false, true}) {
        SCOPED_TRACE(closeEarly ? "closed during the extraction" : "waited for");
        const HWND window = listLoadW(parent, fixture("comic.cbz").c_str());
        ASSERT_NE(window, nullptr);
        ViewerWindow* viewer = reinterpret_cast<ViewerWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        ASSERT_NE(viewer, nullptr);
        // listLoadW unpacked with the system's tar.exe: start again with the slow one.
        const ULONGLONG start = GetTickCount64();
        startArchiveLoad(*viewer, fixture("plugin_quads.png"), tar.options());
        EXPECT_LT(GetTickCount64() - start, 200u) << "the GUI thread waited for tar.exe";
        // Another thread asks the window while this one pumps its messages, as the host does.
        std::atomic<bool> stop{false};
        std::atomic<int> answered{0}, late{0};
        std::atomic<bool> askerDone{false};
        std::thread asker([&] {
            while (!stop) {
                DWORD_PTR result = 0;
                const ULONGLONG asked = GetTickCount64();
                if (SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 200, &result) == 0 ||
                    GetTickCount64() - asked >= 200)
                    ++late;
                else
                    ++answered;
                Sleep(20);
            }
            askerDone = true;
        });
        while (GetTickCount64() - start < (closeEarly ? 1500u : 30000u) && viewer->loading) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
            Sleep(5);
        }
        // The asker's last question is answered too: this thread pumps until it has stopped.
        stop = true;
        while (!askerDone) {
            Sleep(5);
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        }
        asker.join();
        EXPECT_GT(answered.load(), 10);
        EXPECT_EQ(late.load(), 0);
        if (closeEarly) {
            const ULONGLONG closing = GetTickCount64();
            listCloseWindow(window);
            EXPECT_LT(GetTickCount64() - closing, 200u);
            // tar.exe is ended within a slice of the worker's wait (Wine takes a while to reap it).
            const ULONGLONG deadline = GetTickCount64() + 30000;
            while (runningChildren() > 0 && GetTickCount64() < deadline) Sleep(20);
            EXPECT_EQ(runningChildren(), 0);
        } else {
            EXPECT_GE(GetTickCount64() - start, 4000u) << "the pages came after tar.exe ended";
            ASSERT_TRUE(viewer->loaded);
            EXPECT_EQ(relativePages(*viewer), std::vector<std::wstring>{L"page1.png"});
            listCloseWindow(window);
        }
    }
}

// A link inside an extraction folder goes as a link: what it points to stays.
TEST(ArchivePages, RemovalLeavesLinkTargets) {
    TempDir target;
    const std::wstring targetFolder = widePath(target.path());
    makeFile(targetFolder + L"\\keep.png");
    const std::wstring own = extractionFolderPath(temporaryFolder(), GetCurrentProcessId(), 4);
    makeFile(own + L"\\page.png");
    const std::wstring link = own + L"\\link";
    if (!makeJunction(link, targetFolder) || !exists(link + L"\\keep.png")) {
        removeExtractionFolder(own);
        GTEST_SKIP() << "no junctions here";
    }
    ASSERT_TRUE(exists(link + L"\\keep.png"));
    EXPECT_EQ(listArchivePages(own), std::vector<std::wstring>{own + L"\\page.png"});
    removeExtractionFolder(own);
    EXPECT_FALSE(exists(own));
    EXPECT_TRUE(exists(targetFolder + L"\\keep.png"));
}
