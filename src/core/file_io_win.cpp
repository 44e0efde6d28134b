/*
 * Reads a file whole through the Win32 calls, leaving the loop and the size limit to readAllBytes.
 */
#include <windows.h>

#include "core/file_io.h"

namespace lumora {

bool readFileContents(const std::wstring& path, std::vector<uint8_t>& bytes) {
    bytes.clear();
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    // CreateFileW reports failure with this value, not with null.
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    bool ok = GetFileSizeEx(file, &size) && size.QuadPart >= 0;
    if (ok) {
        ok = readAllBytes(static_cast<uint64_t>(size.QuadPart), [file](uint8_t* into, size_t count) -> int64_t {
            DWORD got = 0;
            // A failed read gives -1 and the end of the file gives 0; readAllBytes stops at
            // either.
            if (!ReadFile(file, into, static_cast<DWORD>(count), &got, nullptr)) return -1;
            return got;
        }, bytes);
    }
    CloseHandle(file);
    return ok;
}

}  // namespace lumora
