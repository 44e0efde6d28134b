#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/file_io.h"
#include "core/text.h"

namespace lumora {

bool readFileContents(const std::wstring& path, std::vector<uint8_t>& bytes) {
    const int fd = ::open(toUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) < kMaxFileBytes;
    if (ok) {
        const size_t size = static_cast<size_t>(st.st_size);
        bytes.resize(size);
        size_t done = 0;
        while (done < size) {
            const size_t piece = std::min<size_t>(size - done, kReadChunkBytes);
            const ssize_t n = ::read(fd, bytes.data() + done, piece);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ok = done == size;
    }
    ::close(fd);
    return ok;
}

}  // namespace lumora
