// The file calls over Win32.
#include <windows.h>

#include "core/file_replace.h"

namespace lumora {

namespace {

// Puts Win32 behind the file call table: each wrapper makes one system call and turns a failure
// into false plus the GetLastError code, passed on unchanged because the shared error numbering is
// the Windows one. Handles travel as plain integers; the two opening calls cast them in and this
// helper casts them back. INVALID_HANDLE_VALUE is -1, the same number as kNoFile.
HANDLE handleOf(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

bool openForReading(const std::wstring& path, FileHandle& file, uint32_t& error) {
    // Files open in other programs (an editor, a download still being written) stay readable.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return false;
    }
    file = reinterpret_cast<FileHandle>(h);
    return true;
}

bool getSize(FileHandle file, uint64_t& size, uint32_t& error) {
    LARGE_INTEGER value{};
    if (!GetFileSizeEx(handleOf(file), &value)) {
        error = GetLastError();
        return false;
    }
    size = static_cast<uint64_t>(value.QuadPart);
    return true;
}

bool readFile(FileHandle file, void* buffer, uint32_t size, uint32_t& got, uint32_t& error) {
    DWORD n = 0;
    // At the end of the file ReadFile succeeds with n = 0, so the caller sees true with got = 0,
    // not an error.
    if (!ReadFile(handleOf(file), buffer, size, &n, nullptr)) {
        error = GetLastError();
        return false;
    }
    got = n;
    return true;
}

bool createForWriting(const std::wstring& path, FileHandle& file, uint32_t& error) {
    // CREATE_ALWAYS empties a file left at this path. Share mode 0 also blocks renaming, so the
    // handle must be closed before moveReplacing.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return false;
    }
    file = reinterpret_cast<FileHandle>(h);
    return true;
}

bool writeFile(FileHandle file, const void* data, uint32_t size, uint32_t& written, uint32_t& error) {
    DWORD n = 0;
    if (!WriteFile(handleOf(file), data, size, &n, nullptr)) {
        error = GetLastError();
        return false;
    }
    written = n;
    return true;
}

bool closeFile(FileHandle file, uint32_t& error) {
    if (!CloseHandle(handleOf(file))) {
        error = GetLastError();
        return false;
    }
    return true;
}

bool removeFile(const std::wstring& path, uint32_t& error) {
    if (!DeleteFileW(path.c_str())) {
        error = GetLastError();
        return false;
    }
    return true;
}

bool moveReplacing(const std::wstring& from, const std::wstring& to, uint32_t& error) {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
        error = GetLastError();
        return false;
    }
    return true;
}

// The order must follow the members of FileOperations: openForReading and createForWriting have
// the same signature, so swapping them would still compile.
constexpr FileOperations kWin32Operations = {
    openForReading, getSize, readFile, createForWriting, writeFile, closeFile, removeFile, moveReplacing,
};

}  // namespace

const FileOperations& platformFileOperations() { return kWin32Operations; }

}  // namespace lumora
