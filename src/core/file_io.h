// Whole-file reading with the loader's rules: shared read, under 1 GiB, every byte or nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lumora {

inline constexpr uint64_t kMaxFileBytes = 0x40000000;  // files of 1 GiB or more are not read
inline constexpr uint64_t kReadChunkBytes = 0x4000000;

// The file's bytes, or false with `bytes` empty.
bool readFileContents(const std::wstring& path, std::vector<uint8_t>& bytes);

// Reading `size` bytes through `read` (which returns how many it read, 0 or less for an end or
// an error) in pieces of at most kReadChunkBytes: true only with every byte; otherwise `bytes`
// is left empty.
using ReadPieceFn = std::function<int64_t(uint8_t* into, size_t count)>;
bool readAllBytes(uint64_t size, const ReadPieceFn& read, std::vector<uint8_t>& bytes);

// Tests: replaces the reader the loader uses (null restores the platform's).
using FileReaderFn = bool (*)(const std::wstring& path, std::vector<uint8_t>& bytes);
void setFileReaderForTests(FileReaderFn reader);
// The reader the loader uses: the test's replacement or readFileContents.
bool readFileForLoad(const std::wstring& path, std::vector<uint8_t>& bytes);

}  // namespace lumora
