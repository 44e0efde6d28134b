/*
 * Reads a file into a vector whole or not at all. readFileForLoad picks the replacement reader if
 * one is set, else readWholeFile, which opens and measures the file through fileOperations() and
 * passes readAllBytes a callback for the single reads.
 */
#include "core/file_io.h"

#include <algorithm>
#include <atomic>

#include "core/file_replace.h"
#include "core/large_buffer.h"

namespace lumora {

namespace {
std::atomic<FileReaderFn> g_reader{nullptr};
}  // namespace

bool readAllBytes(uint64_t size, const ReadPieceFn& read, std::vector<uint8_t>& bytes, uint64_t maxBytes) {
    bytes.clear();
    // A size equal to the limit is refused as well, before any memory is reserved.
    if (size >= maxBytes) return false;
    bytes.reserve(static_cast<size_t>(size));
    // Placed between reserve and resize because resize zero-fills the buffer, which is the first
    // write to its memory.
    adviseFilledWhole(bytes.data(), bytes.capacity());
    bytes.resize(static_cast<size_t>(size));
    size_t done = 0;
    while (done < bytes.size()) {
        // A 150 MiB file is asked for as 64, 64 and 22 MiB; a short read only advances `done` and
        // the loop asks for the rest.
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(bytes.size() - done, kReadChunkBytes));
        const int64_t n = read(bytes.data() + done, piece);
        // A count above the piece would carry `done` past the buffer's end, so it ends the loop
        // like an error.
        if (n <= 0 || static_cast<uint64_t>(n) > piece) break;
        done += static_cast<size_t>(n);
    }
    if (done == bytes.size()) return true;
    bytes.clear();
    bytes.shrink_to_fit();
    return false;
}

bool readWholeFile(const std::wstring& path, uint64_t maxBytes, std::vector<uint8_t>& bytes) {
    bytes.clear();
    const FileOperations& ops = fileOperations();
    FileHandle file = kNoFile;
    uint32_t code = 0;
    if (!ops.openForReading(path, file, code)) return false;
    // Closes the file on every way out, a failed allocation included.
    struct Closer {
        const FileOperations& ops;
        FileHandle file;
        ~Closer() {
            uint32_t ignored = 0;
            ops.close(file, ignored);
        }
    } closer{ops, file};
    uint64_t size = 0;
    if (!ops.getSize(file, size, code)) return false;
    return readAllBytes(size, [&](uint8_t* into, size_t count) -> int64_t {
        uint32_t got = 0;
        if (!ops.read(file, into, static_cast<uint32_t>(count), got, code)) return -1;
        return got;
    }, bytes, maxBytes);
}

void setFileReaderForTests(FileReaderFn reader) { g_reader.store(reader); }

bool readFileForLoad(const std::wstring& path, std::vector<uint8_t>& bytes) {
    const FileReaderFn reader = g_reader.load();
    const bool ok = reader ? reader(path, bytes) : readWholeFile(path, kMaxFileBytes, bytes);
    if (!ok) bytes.clear();
    return ok;
}

}  // namespace lumora
