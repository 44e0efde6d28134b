/*
 * Reads a regular file whole through open, fstat and read, leaving the loop and the size limit to
 * readAllBytes.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/file_io.h"
#include "core/text.h"

namespace lumora {

bool readFileContents(const std::wstring& path, std::vector<uint8_t>& bytes) {
    bytes.clear();
    const int fd = ::open(toUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // Pipes, devices and directories are refused because their st_size does not tell how many
    // bytes can be read.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0;
    if (ok) {
        ok = readAllBytes(static_cast<uint64_t>(st.st_size), [fd](uint8_t* into, size_t count) -> int64_t {
            return ::read(fd, into, count);
        }, bytes);
    }
    ::close(fd);
    return ok;
}

}  // namespace lumora
