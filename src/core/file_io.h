// Whole-file reading: one reader for everything that takes a file in at once (the loader, the RAW
// preview, thumbnails, the lossless JPEG transform). It shares read, write and delete, so a file
// that another program holds open is still read; it reads every byte or nothing, and never a file
// as large as the caller's limit.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lumora {

inline constexpr uint64_t kMaxFileBytes = 0x40000000;  // the loader reads no file of 1 GiB or more
inline constexpr uint64_t kReadChunkBytes = 0x4000000;

// The whole file when it is smaller than `maxBytes` and every byte could be read; otherwise false
// with `bytes` empty. Goes through fileOperations(), so a test's file calls serve it too.
bool readWholeFile(const std::wstring& path, uint64_t maxBytes, std::vector<uint8_t>& bytes);

// Reading `size` bytes through `read` (which returns how many it read, 0 or less for an end or
// an error) in pieces of at most kReadChunkBytes: true only with every byte of a size below
// `maxBytes`; otherwise `bytes` is left empty.
using ReadPieceFn = std::function<int64_t(uint8_t* into, size_t count)>;
bool readAllBytes(uint64_t size, const ReadPieceFn& read, std::vector<uint8_t>& bytes,
                  uint64_t maxBytes = kMaxFileBytes);

// Tests: replaces the reader the loader uses (null restores the platform's).
using FileReaderFn = bool (*)(const std::wstring& path, std::vector<uint8_t>& bytes);
void setFileReaderForTests(FileReaderFn reader);
// The reader the loader uses: the test's replacement or readWholeFile below kMaxFileBytes.
bool readFileForLoad(const std::wstring& path, std::vector<uint8_t>& bytes);

}  // namespace lumora
