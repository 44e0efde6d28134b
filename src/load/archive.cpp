#include "load/archive.h"

#include <algorithm>

#include "core/formats.h"
#include "core/text.h"
#include "load/dispatcher.h"

namespace lumora {

namespace {

bool isDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// One or more decimal digits from `at`; returns the position after them, or npos.
size_t skipDigits(const std::wstring& text, size_t at) {
    const size_t start = at;
    while (at < text.size() && isDigit(text[at])) ++at;
    return at > start ? at : std::wstring::npos;
}

}  // namespace

bool isArchivePath(const std::wstring& path) { return isArchiveExtension(fileExtension(path)); }

bool isPageExtension(const std::wstring& ext) { return isPictureExtension(ext); }

bool isResourceForkName(const std::wstring& name) {
    return name.size() >= 3 && name[0] == L'.' && name[1] == L'_';
}

bool isPageFileName(const std::wstring& name) {
    return isPageExtension(fileExtension(name)) && !isResourceForkName(name);
}

std::wstring extractionFolderName(uint32_t processId, uint64_t tickCount) {
    return std::wstring(kExtractionFolderPrefix) + std::to_wstring(processId) + L"_" + std::to_wstring(tickCount);
}

std::wstring extractionFolderPath(const std::wstring& temporaryFolder, uint32_t processId, uint64_t tickCount) {
    return temporaryFolder + extractionFolderName(processId, tickCount);
}

bool isExtractionFolderPath(const std::wstring& path, const std::wstring& temporaryFolder) {
    // The temporary folder must be an absolute folder path ending in its separator, so the
    // name cannot resolve anywhere else.
    if (temporaryFolder.size() < 3) return false;
    const wchar_t last = temporaryFolder.back();
    if (last != L'\\' && last != L'/') return false;
    const bool drive = temporaryFolder[1] == L':' && (temporaryFolder[2] == L'\\' || temporaryFolder[2] == L'/');
    const bool unc = temporaryFolder[0] == L'\\' && temporaryFolder[1] == L'\\';
    const bool rooted = temporaryFolder[0] == L'/';
    if (!drive && !unc && !rooted) return false;
    if (path.compare(0, temporaryFolder.size(), temporaryFolder) != 0) return false;
    const std::wstring name = path.substr(temporaryFolder.size());
    const std::wstring prefix = kExtractionFolderPrefix;
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    size_t at = skipDigits(name, prefix.size());
    if (at == std::wstring::npos || at >= name.size() || name[at] != L'_') return false;
    at = skipDigits(name, at + 1);
    return at == name.size();
}

std::wstring tarCommandLine(const std::wstring& systemFolder, const std::wstring& archivePath,
                            const std::wstring& destinationFolder) {
    return L"\"" + systemFolder + L"\\tar.exe\" -xf \"" + archivePath + L"\" -C \"" + destinationFolder + L"\"";
}

std::wstring tarExitCodeText(uint32_t exitCode) {
    return L"tar.exe could not fully extract the archive (exit code " + std::to_wstring(exitCode) + L").";
}

}  // namespace lumora
