#include "load/archive.h"

#include <algorithm>

#include "core/byte_reader.h"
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

// The zip end-of-central-directory record: signature 50 4B 05 06, disk numbers, entry counts,
// the directory's size (offset 12) and offset (16), and a comment whose length is at 20.
bool findZipDirectory(ByteView tail, uint64_t fileSize, uint64_t& offset, uint32_t& size) {
    const ByteReader r(tail);
    if (tail.size() < 22 || fileSize < tail.size()) return false;
    for (size_t at = tail.size() - 22 + 1; at-- > 0;) {
        if (r.le32At(at) != 0x06054b50u) continue;
        if (at + 22 + r.le16At(at + 20) != tail.size()) continue;  // its comment must end the file
        const uint32_t directorySize = r.le32At(at + 12), directoryOffset = r.le32At(at + 16);
        if (directorySize == 0xffffffffu || directoryOffset == 0xffffffffu) return false;  // Zip64
        const uint64_t endAt = fileSize - tail.size() + at;
        if (uint64_t{directoryOffset} + directorySize > endAt) return false;
        offset = directoryOffset;
        size = directorySize;
        return true;
    }
    return false;
}

// Central directory entries: signature 50 4B 01 02, then at 28 the name's length, at 30 the
// extra field's, at 32 the comment's, and the name from 46.
ArchiveLook zipDirectoryPages(ByteView directory) {
    const ByteReader r(directory);
    uint64_t at = 0;
    while (at < directory.size()) {
        if (r.le32At(at) != 0x02014b50u || !r.fits(at, 46)) return ArchiveLook::Unknown;
        const uint32_t nameLength = r.le16At(at + 28);
        const uint64_t next = at + 46 + nameLength + r.le16At(at + 30) + r.le16At(at + 32);
        if (!r.fits(at + 46, nameLength)) return ArchiveLook::Unknown;
        // The last part of the path, as bytes; extensions are ASCII in every name encoding.
        size_t start = 0;
        for (size_t i = 0; i < nameLength; ++i) {
            const uint8_t c = directory[at + 46 + i];
            if (c == '/' || c == '\\') start = i + 1;
        }
        std::wstring name;
        for (size_t i = start; i < nameLength; ++i) name.push_back(static_cast<wchar_t>(directory[at + 46 + i]));
        if (!name.empty() && isPageFileName(name)) return ArchiveLook::HasPages;
        at = next;
    }
    return ArchiveLook::NoPages;
}

}  // namespace lumora
