#include "core/file_io.h"

#include <algorithm>
#include <atomic>

#include "core/large_buffer.h"

namespace lumora {

namespace {
std::atomic<FileReaderFn> g_reader{nullptr};
}  // namespace

bool readAllBytes(uint64_t size, const ReadPieceFn& read, std::vector<uint8_t>& bytes) {
    bytes.clear();
    if (size >= kMaxFileBytes) return false;
    bytes.reserve(static_cast<size_t>(size));
    adviseFilledWhole(bytes.data(), bytes.capacity());
    bytes.resize(static_cast<size_t>(size));
    size_t done = 0;
    while (done < bytes.size()) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(bytes.size() - done, kReadChunkBytes));
        const int64_t n = read(bytes.data() + done, piece);
        if (n <= 0 || static_cast<uint64_t>(n) > piece) break;
        done += static_cast<size_t>(n);
    }
    if (done == bytes.size()) return true;
    bytes.clear();
    bytes.shrink_to_fit();
    return false;
}

void setFileReaderForTests(FileReaderFn reader) { g_reader.store(reader); }

bool readFileForLoad(const std::wstring& path, std::vector<uint8_t>& bytes) {
    const FileReaderFn reader = g_reader.load();
    const bool ok = reader ? reader(path, bytes) : readFileContents(path, bytes);
    if (!ok) bytes.clear();
    return ok;
}

}  // namespace lumora
