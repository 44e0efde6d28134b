#include "load/archive_win.h"

#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>

#include "core/handles_win.h"

namespace lumora {

namespace {

// The time a terminated tar.exe gets to go away before its exit code is read.
constexpr DWORD kTerminateWaitMs = 5000;
// Fresh tick values tried when a folder of the same name already exists (two windows opened
// within one tick of the clock).
constexpr int kFolderAttempts = 64;

bool isDotEntry(const wchar_t* name) {
    return (name[0] == L'.' && name[1] == L'\0') || (name[0] == L'.' && name[1] == L'.' && name[2] == L'\0');
}

// Calls visit(fullPath, entry) for each entry of the folder except "." and "..".
template <class Visit>
void forEachEntry(const std::wstring& folder, Visit visit) {
    WIN32_FIND_DATAW entry{};
    ScopedFind find(folder, entry);
    if (!find.valid()) return;
    do {
        if (isDotEntry(entry.cFileName)) continue;
        visit(folder + L"\\" + entry.cFileName, entry);
    } while (find.next(entry));
}

void collectPages(const std::wstring& folder, std::vector<std::wstring>& pages) {
    forEachEntry(folder, [&](const std::wstring& path, const WIN32_FIND_DATAW& entry) {
        // A link or junction may lead anywhere: it is not part of the unpacked tree.
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            collectPages(path, pages);
        } else if (isPageFileName(entry.cFileName)) {
            pages.push_back(path);
        }
    });
}

// Links and junctions go first, as links, so the tree deletion below cannot reach through them.
void unlinkReparsePoints(const std::wstring& folder) {
    forEachEntry(folder, [](const std::wstring& path, const WIN32_FIND_DATAW& entry) {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveDirectoryW(path.c_str());
            else DeleteFileW(path.c_str());
        } else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            unlinkReparsePoints(path);
        }
    });
}

// The user's temporary folder, ending in a separator; empty when it cannot be read.
std::wstring temporaryFolder() {
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD n = GetTempPathW(MAX_PATH, buffer);
    if (n == 0 || n > MAX_PATH) return std::wstring();
    return std::wstring(buffer, n);
}

std::wstring systemFolder() {
    wchar_t buffer[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return std::wstring();
    return std::wstring(buffer, n);
}

}  // namespace

std::wstring currentTemporaryFolder() { return temporaryFolder(); }

std::wstring makeExtractionFolder() { return makeExtractionFolder(temporaryFolder()); }

std::wstring makeExtractionFolder(const std::wstring& temp) {
    if (temp.empty()) return std::wstring();
    const DWORD processId = GetCurrentProcessId();
    uint64_t tick = GetTickCount64();
    for (int attempt = 0; attempt < kFolderAttempts; ++attempt, ++tick) {
        const std::wstring folder = extractionFolderPath(temp, processId, tick);
        const int result = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
        // Another window's folder is never shared: it would be deleted with that window.
        if (result != ERROR_ALREADY_EXISTS && result != ERROR_FILE_EXISTS) return folder;
    }
    return std::wstring();
}

bool extractArchive(const std::wstring& archivePath, const std::wstring& destinationFolder,
                    std::wstring& failureText) {
    return extractArchive(archivePath, destinationFolder, failureText, ExtractionOptions{});
}

bool extractArchive(const std::wstring& archivePath, const std::wstring& destinationFolder,
                    std::wstring& failureText, const ExtractionOptions& options) {
    const std::wstring system = options.systemFolder.empty() ? systemFolder() : options.systemFolder;
    const std::wstring command = tarCommandLine(system, archivePath, destinationFolder);
    std::vector<wchar_t> commandLine(command.begin(), command.end());  // CreateProcessW may write to it
    commandLine.push_back(L'\0');

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    if (system.empty() || !CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                          nullptr, nullptr, &startup, &process)) {
        failureText = kTarStartFailedText;
        return false;
    }
    ScopedHandle processHandle(process.hProcess);
    ScopedHandle threadHandle(process.hThread);
    if (WaitForSingleObject(process.hProcess, options.timeoutMs) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);
        // Until it has ended it may still write, and its exit code is not yet the 1 given here.
        WaitForSingleObject(process.hProcess, kTerminateWaitMs);
    }
    DWORD exitCode = 1;
    if (!GetExitCodeProcess(process.hProcess, &exitCode) || exitCode == STILL_ACTIVE) exitCode = 1;
    if (exitCode == 0) return true;
    failureText = tarExitCodeText(exitCode);
    return false;
}

std::vector<std::wstring> listArchivePages(const std::wstring& folder) {
    std::vector<std::wstring> pages;
    collectPages(folder, pages);
    // StrCmpLogicalW is not promised to be a strict weak ordering; a merge sort stays within the
    // list whatever the comparisons answer.
    std::stable_sort(pages.begin(), pages.end(),
                     [](const std::wstring& a, const std::wstring& b) { return StrCmpLogicalW(a.c_str(), b.c_str()) < 0; });
    return pages;
}

void removeExtractionFolder(const std::wstring& folder) { removeExtractionFolder(folder, temporaryFolder()); }

void removeExtractionFolder(const std::wstring& folder, const std::wstring& temporaryRoot) {
    if (folder.empty() || temporaryRoot.empty() || !isExtractionFolderPath(folder, temporaryRoot)) return;
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        RemoveDirectoryW(folder.c_str());  // the folder was replaced by a link: remove the link only
        return;
    }
    unlinkReparsePoints(folder);
    std::wstring from = folder;
    from.push_back(L'\0');  // a list of one, ended by two NULs
    SHFILEOPSTRUCTW operation{};
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;  // no undo: not to the recycle bin
    SHFileOperationW(&operation);
}

}  // namespace lumora
