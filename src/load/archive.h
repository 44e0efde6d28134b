// Comic books and other archives shown page by page: which files are archives, which unpacked
// files are pages, the extraction folder's name, the tar.exe command line and its texts.
#pragma once

#include <cstdint>
#include <string>

#include "core/image_model.h"

namespace lumora {

inline constexpr const wchar_t* kExtractionFolderPrefix = L"LumoraWLX_";
inline constexpr uint32_t kExtractionTimeoutMs = 600000;  // 10 minutes
inline constexpr const wchar_t* kTarStartFailedText = L"Cannot start tar.exe (Windows 10 1803+ required).";

// The lower-cased extension of the path is one of the eight archive extensions. A '.' inside a
// folder name does not make an extension.
bool isArchivePath(const std::wstring& path);

// The lower-cased extension is a picture extension of the detection tables or a camera RAW one.
bool isPageExtension(const std::wstring& ext);

// Names of at least three characters that begin with "._" are the resource-fork shadows some
// archivers add beside every file ("._cover.jpg"); they are never pages.
bool isResourceForkName(const std::wstring& name);

// An unpacked file of that name (no folder) is a page: a page extension and no "._" shadow.
bool isPageFileName(const std::wstring& name);

// "LumoraWLX_" + process id + "_" + tick count, in decimal.
std::wstring extractionFolderName(uint32_t processId, uint64_t tickCount);

// The extraction folder under the temporary folder, which ends in a separator.
std::wstring extractionFolderPath(const std::wstring& temporaryFolder, uint32_t processId, uint64_t tickCount);

// True only for a path built by extractionFolderPath on this temporary folder: the folder
// itself, then "LumoraWLX_", digits, "_", digits and nothing else. The clean-up deletes nothing
// else.
bool isExtractionFolderPath(const std::wstring& path, const std::wstring& temporaryFolder);

// "<system>\tar.exe" -xf "<archive>" -C "<destination>", the paths inserted as they are.
std::wstring tarCommandLine(const std::wstring& systemFolder, const std::wstring& archivePath,
                            const std::wstring& destinationFolder);

// What a quick look at an archive's own directory, before anything is unpacked, says about
// its pages. Only a zip's central directory is read; other archives are Unknown.
enum class ArchiveLook { HasPages, NoPages, Unknown };
inline constexpr uint32_t kZipEndSearchBytes = 22 + 65535;  // the end record and its longest comment
inline constexpr uint32_t kZipLookDirectoryBytes = 8u << 20;  // larger directories are not looked into

// Where the central directory lies, from the file's last bytes (`tail`, up to
// kZipEndSearchBytes) and its size; false without a plain (not Zip64) end record that places
// it inside the file.
bool findZipDirectory(ByteView tail, uint64_t fileSize, uint64_t& offset, uint32_t& size);
// Whether the central directory names a page (isPageFileName of an entry's last path part);
// Unknown when it is damaged before any page is found.
ArchiveLook zipDirectoryPages(ByteView directory);

// The text of a window whose archive holds no pictures.
inline constexpr const wchar_t* kNoPagesText = L"The archive holds no pictures.";

// "tar.exe could not fully extract the archive (exit code N)." with N unsigned.
std::wstring tarExitCodeText(uint32_t exitCode);

}  // namespace lumora
