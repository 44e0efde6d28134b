#include "load/archive_win.h"

#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>

#include "core/handles_win.h"
#include "core/text.h"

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
    // A load let go before its extraction began starts no process.
    if (options.cancel && options.cancel->load()) {
        failureText.clear();
        return false;
    }
    if (system.empty() || !CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                          nullptr, nullptr, &startup, &process)) {
        failureText = kTarStartFailedText;
        return false;
    }
    ScopedHandle processHandle(process.hProcess);
    ScopedHandle threadHandle(process.hThread);
    // Waited for in slices, so that a cancelled extraction stops within one.
    const ULONGLONG deadline = GetTickCount64() + options.timeoutMs;
    bool ended = false, cancelled = false;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        const DWORD slice = now >= deadline ? 0 : static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 50));
        if (WaitForSingleObject(process.hProcess, slice) == WAIT_OBJECT_0) {
            ended = true;
            break;
        }
        if (options.cancel && options.cancel->load()) {
            cancelled = true;
            break;
        }
        if (GetTickCount64() >= deadline) break;
    }
    if (!ended) {
        TerminateProcess(process.hProcess, 1);
        // Until it has ended it may still write, and its exit code is not yet the 1 given here.
        WaitForSingleObject(process.hProcess, kTerminateWaitMs);
    }
    if (cancelled) {
        failureText.clear();
        return false;
    }
    DWORD exitCode = 1;
    if (!GetExitCodeProcess(process.hProcess, &exitCode) || exitCode == STILL_ACTIVE) exitCode = 1;
    if (exitCode == 0) return true;
    failureText = tarExitCodeText(exitCode);
    return false;
}

namespace {

bool readRange(HANDLE file, uint64_t offset, uint32_t count, std::vector<uint8_t>& bytes) {
    bytes.resize(count);
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) return false;
    DWORD read = 0;
    return count == 0 || (ReadFile(file, bytes.data(), count, &read, nullptr) && read == count);
}

}  // namespace

ArchiveLook lookIntoArchive(const std::wstring& archivePath) {
    ScopedHandle file(CreateFileW(archivePath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.valid()) {
        // Nothing to unpack from a file that is not there; anything else tar.exe may still read.
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ArchiveLook::NoPages : ArchiveLook::Unknown;
    }
    const std::wstring ext = fileExtension(archivePath);
    if (ext != L"zip" && ext != L"cbz") return ArchiveLook::Unknown;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 22) return ArchiveLook::Unknown;
    const auto fileSize = static_cast<uint64_t>(size.QuadPart);
    const auto tailSize = static_cast<uint32_t>(std::min<uint64_t>(fileSize, kZipEndSearchBytes));
    std::vector<uint8_t> tail, directory;
    uint64_t directoryOffset = 0;
    uint32_t directorySize = 0;
    if (!readRange(file.get(), fileSize - tailSize, tailSize, tail) ||
        !findZipDirectory(ByteView(tail), fileSize, directoryOffset, directorySize) ||
        directorySize > kZipLookDirectoryBytes || !readRange(file.get(), directoryOffset, directorySize, directory)) {
        return ArchiveLook::Unknown;
    }
    return zipDirectoryPages(ByteView(directory));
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
