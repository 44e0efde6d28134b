/*
 * Reads the size from the file's attributes, leaving `size` untouched on failure.
 */
#include <windows.h>

#include "metadata/details.h"

namespace lumora {

bool readFileSize(const std::wstring& path, uint64_t& size) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
    // Widened first, because a 32-bit value cannot be shifted by 32.
    size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
}

}  // namespace lumora
