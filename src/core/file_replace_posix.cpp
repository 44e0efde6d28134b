// The file calls over POSIX. They keep the Windows behaviour the callers rely on: errors come back
// as Windows system error codes, and a target without any write permission counts as read-only and
// is not replaced (rename alone would replace it).
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/file_replace.h"
#include "core/text.h"

namespace lumora {

namespace {

// The nearest Windows system error code of an errno value.
uint32_t systemErrorFromErrno(int e) {
    switch (e) {
        case ENOENT: return kErrorFileNotFound;
        case ENOTDIR: return kErrorPathNotFound;
        case EPERM:
        case EACCES:
        case EISDIR: return kErrorAccessDenied;   // Windows answers a directory in the way the same way
        case EROFS: return 19;                    // ERROR_WRITE_PROTECT
        case EMFILE:
        case ENFILE: return 4;                    // ERROR_TOO_MANY_OPEN_FILES
        case EBADF: return 6;                     // ERROR_INVALID_HANDLE
        case ENOMEM: return 8;                    // ERROR_NOT_ENOUGH_MEMORY
        case EXDEV: return 17;                    // ERROR_NOT_SAME_DEVICE
        case ETXTBSY: return kErrorSharingViolation;
        case EINVAL: return 87;                   // ERROR_INVALID_PARAMETER
        case ENOSPC: return kErrorDiskFull;
        case ENOTEMPTY: return 145;               // ERROR_DIR_NOT_EMPTY
        case EBUSY: return 170;                   // ERROR_BUSY
        case EEXIST: return 183;                  // ERROR_ALREADY_EXISTS
        case ENAMETOOLONG: return 206;            // ERROR_FILENAME_EXCED_RANGE
        case EFBIG: return 223;                   // ERROR_FILE_TOO_LARGE
        case EIO: return 1117;                    // ERROR_IO_DEVICE
        case EDQUOT: return 1295;                 // ERROR_DISK_QUOTA_EXCEEDED
        case ELOOP: return 1921;                  // ERROR_CANT_RESOLVE_FILENAME
        default: return kErrorGenFailure;
    }
}

int descriptor(FileHandle file) { return static_cast<int>(file); }

bool openForReading(const std::wstring& path, FileHandle& file, uint32_t& error) {
    int fd;
    do {
        fd = ::open(toUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = systemErrorFromErrno(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {  // a folder or a device is no file to read
        error = kErrorAccessDenied;
        ::close(fd);
        return false;
    }
    file = fd;
    return true;
}

bool getSize(FileHandle file, uint64_t& size, uint32_t& error) {
    struct stat st {};
    if (::fstat(descriptor(file), &st) != 0) {
        error = systemErrorFromErrno(errno);
        return false;
    }
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool readFile(FileHandle file, void* buffer, uint32_t size, uint32_t& got, uint32_t& error) {
    ssize_t n;
    do {
        n = ::read(descriptor(file), buffer, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        error = systemErrorFromErrno(errno);
        return false;
    }
    got = static_cast<uint32_t>(n);
    return true;
}

bool createForWriting(const std::wstring& path, FileHandle& file, uint32_t& error) {
    int fd;
    // A symbolic link left at the temporary path is not followed into someone else's file.
    do {
        fd = ::open(toUtf8(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Creating fails with ENOENT only when a folder of the path is missing.
        error = errno == ENOENT ? kErrorPathNotFound : systemErrorFromErrno(errno);
        return false;
    }
    file = fd;
    return true;
}

bool writeFile(FileHandle file, const void* data, uint32_t size, uint32_t& written, uint32_t& error) {
    ssize_t n;
    do {
        n = ::write(descriptor(file), data, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        error = systemErrorFromErrno(errno);
        return false;
    }
    written = static_cast<uint32_t>(n);
    return true;
}

bool closeFile(FileHandle file, uint32_t& error) {
    // Linux releases the descriptor even when close is interrupted; only real errors count.
    if (::close(descriptor(file)) != 0 && errno != EINTR) {
        error = systemErrorFromErrno(errno);
        return false;
    }
    return true;
}

bool removeFile(const std::wstring& path, uint32_t& error) {
    if (::unlink(toUtf8(path).c_str()) != 0) {
        error = systemErrorFromErrno(errno);
        return false;
    }
    return true;
}

bool moveReplacing(const std::wstring& from, const std::wstring& to, uint32_t& error) {
    const std::string source = toUtf8(from);
    const std::string target = toUtf8(to);
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        if ((st.st_mode & 0222) == 0) {  // read-only, as Windows sees it
            error = kErrorAccessDenied;
            return false;
        }
        // The new file keeps the permissions of the one it replaces (a private file stays private).
        ::chmod(source.c_str(), st.st_mode & 0777);
    }
    if (::rename(source.c_str(), target.c_str()) != 0) {
        error = systemErrorFromErrno(errno);
        return false;
    }
    return true;
}

constexpr FileOperations kPosixOperations = {
    openForReading, getSize, readFile, createForWriting, writeFile, closeFile, removeFile, moveReplacing,
};

}  // namespace

const FileOperations& platformFileOperations() { return kPosixOperations; }

}  // namespace lumora
