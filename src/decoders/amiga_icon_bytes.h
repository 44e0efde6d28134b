// Reads of an icon file that never leave it: a field that does not lie wholly inside the file
// reads as 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/bytes.h"

namespace lumora {

struct IconBytes {
    const uint8_t* data = nullptr;
    size_t size = 0;

    uint8_t byte(uint64_t at) const { return at < size ? data[at] : 0; }
    uint16_t be16(uint64_t at) const { return at + 2 <= size ? readBe16(data + at) : 0; }
    uint32_t be32(uint64_t at) const { return at + 4 <= size ? readBe32(data + at) : 0; }
    // True when the four bytes at `at` lie inside the file and spell `id`.
    bool idAt(uint64_t at, const char* id) const { return at + 4 <= size && std::memcmp(data + at, id, 4) == 0; }
    size_t remaining(uint64_t at) const { return at < size ? size - static_cast<size_t>(at) : 0; }
};

}  // namespace lumora
