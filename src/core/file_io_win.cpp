#include <windows.h>

#include "core/file_io.h"

namespace lumora {

bool readFileContents(const std::wstring& path, std::vector<uint8_t>& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    bool ok = GetFileSizeEx(file, &size) && static_cast<uint64_t>(size.QuadPart) < kMaxFileBytes;
    if (ok) {
        const size_t total = static_cast<size_t>(size.QuadPart);
        bytes.resize(total);
        size_t done = 0;
        while (done < total) {
            const DWORD piece = static_cast<DWORD>(std::min<size_t>(total - done, kReadChunkBytes));
            DWORD got = 0;
            if (!ReadFile(file, bytes.data() + done, piece, &got, nullptr) || got == 0) break;
            done += got;
        }
        ok = done == total;
    }
    CloseHandle(file);
    return ok;
}

}  // namespace lumora
