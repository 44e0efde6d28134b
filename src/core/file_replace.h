// Safe replacement of files: the complete result goes to the target path with ".lm~tmp" appended
// and is then moved over the target, so a failure never leaves a half-written target. Below it, the
// few platform file calls it stands on, one implementation per platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumora {

// A platform file: a POSIX descriptor or a Windows HANDLE.
using FileHandle = intptr_t;
inline constexpr FileHandle kNoFile = -1;

// System error codes are in the Windows numbering everywhere, so every platform's texts carry the same
// codes; the POSIX calls translate errno into the nearest Windows code.
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorGenFailure = 31;
inline constexpr uint32_t kErrorSharingViolation = 32;
inline constexpr uint32_t kErrorDiskFull = 112;

// Reads and writes go in pieces of at most 64 MiB.
inline constexpr uint32_t kFileChunkBytes = 0x4000000;

// The platform file calls. Each returns false on failure and then sets `error` to the system error
// code; `read` and `write` report the bytes moved (a call may move fewer than asked).
struct FileOperations {
    bool (*openForReading)(const std::wstring& path, FileHandle& file, uint32_t& error);  // shares read, write and delete
    bool (*getSize)(FileHandle file, uint64_t& size, uint32_t& error);
    bool (*read)(FileHandle file, void* buffer, uint32_t size, uint32_t& got, uint32_t& error);
    bool (*createForWriting)(const std::wstring& path, FileHandle& file, uint32_t& error);  // no sharing, truncates
    bool (*write)(FileHandle file, const void* data, uint32_t size, uint32_t& written, uint32_t& error);
    bool (*close)(FileHandle file, uint32_t& error);
    bool (*remove)(const std::wstring& path, uint32_t& error);
    // Moves `from` onto `to`, replacing an existing file (a read-only one is refused).
    bool (*moveReplacing)(const std::wstring& from, const std::wstring& to, uint32_t& error);
};

// This platform's calls (file_replace_posix.cpp or file_replace_win.cpp).
const FileOperations& platformFileOperations();
// The calls in use: the platform's unless a test has put others in their place.
const FileOperations& fileOperations();
// Test seam: the given calls serve every file operation of the process until the next call;
// nullptr restores the platform's.
void setFileOperations(const FileOperations* operations);

// The platform's HRESULT_FROM_WIN32: e itself when e <= 0 as a signed value, else
// (e & 0xFFFF) | 0x80070000.
uint32_t hresultFromSystemError(uint32_t error);
// "message (0x8007xxxx)": a message and the HRESULT of a system error code.
std::wstring systemErrorText(const wchar_t* message, uint32_t error);

inline constexpr wchar_t kTextCannotCreateTemporary[] = L"Cannot create the temporary file";
inline constexpr wchar_t kTextWriteFailed[] = L"Writing the file failed (disk full?).";
inline constexpr wchar_t kTextCannotWriteTarget[] = L"Cannot write the target file";

// The target path with ".lm~tmp" appended: the temporary file sits beside the target.
std::wstring temporaryPathFor(const std::wstring& target);

// A file written piece by piece into the temporary file of its target, which `finish` moves over
// the target. An encoder can stream through it without holding the whole file in memory. A writer
// destroyed unfinished, or finished after a failed write, removes its temporary file and leaves the
// target as it was.
class TemporaryFileWriter {
public:
    TemporaryFileWriter() = default;
    TemporaryFileWriter(const TemporaryFileWriter&) = delete;
    TemporaryFileWriter& operator=(const TemporaryFileWriter&) = delete;
    ~TemporaryFileWriter();

    // Creates the temporary file of `target`; false (with the text in `error`) when it cannot.
    bool open(const std::wstring& target, std::wstring& error);
    // Appends the bytes; false once any write has failed (later ones are not tried).
    bool write(const uint8_t* data, size_t size);
    bool writeFailed() const { return failed_; }
    // Closes the temporary file and moves it over the target.
    bool finish(std::wstring& error);

private:
    void discard();
    std::wstring target_;
    std::wstring temporary_;
    FileHandle file_ = kNoFile;
    bool failed_ = false;
};

// Writes the bytes to the temporary file of `target` and moves it over the target. On failure the
// target is untouched and the temporary file is gone (unless it could not be created at all).
bool writeViaTemporary(const std::wstring& target, const uint8_t* data, size_t size, std::wstring& error);
bool writeViaTemporary(const std::wstring& target, const std::vector<uint8_t>& bytes, std::wstring& error);

// Moves a finished temporary file over the target; on failure deletes the temporary file and leaves
// the target as it was.
bool replaceWithTemporary(const std::wstring& temporary, const std::wstring& target, std::wstring& error);

}  // namespace lumora
