// The extension tables: which names are pictures, camera RAW files and archives. Shared by the
// detection expression, the loader's routes and the tests for pictures in folders and archives.
#pragma once

#include <string>
#include <vector>

namespace lumora {

// Lower-case extensions without dots, in table order.
const std::vector<std::wstring>& pictureExtensions();  // 74 picture formats
const std::vector<std::wstring>& archiveExtensions();  // 8 archives, also the archive-mode list
bool isArchiveExtension(const std::wstring& ext);

// The 44 camera RAW extensions.
const std::vector<std::wstring>& rawExtensions();
bool isRawExtension(const std::wstring& ext);

}  // namespace lumora
