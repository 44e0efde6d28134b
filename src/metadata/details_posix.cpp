/*
 * Asks stat for the size under the UTF-8 path; on failure `size` keeps its old value.
 */
#include <sys/stat.h>

#include "core/text.h"
#include "metadata/details.h"

namespace lumora {

bool readFileSize(const std::wstring& path, uint64_t& size) {
    struct stat info {};
    if (::stat(toUtf8(path).c_str(), &info) != 0) return false;
    size = static_cast<uint64_t>(info.st_size);
    return true;
}

}  // namespace lumora
