// Whole-file reading with the loader's rules: shared read, under 1 GiB, every byte or nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumora {

inline constexpr uint64_t kMaxFileBytes = 0x40000000;  // files of 1 GiB or more are not read
inline constexpr uint64_t kReadChunkBytes = 0x4000000;

bool readFileContents(const std::wstring& path, std::vector<uint8_t>& bytes);

}  // namespace lumora
