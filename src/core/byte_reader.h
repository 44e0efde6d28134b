// Bounds-checked reading of file bytes for the decoders. Two ways in:
// - fields at absolute offsets (u8At, be16At, ...): a field that does not lie wholly inside the
//   bytes reads as 0, so a walker over untrusted offsets never leaves the file;
// - a cursor that reads fields one after another (u8, be16, le32, skip, ...): a read that would
//   pass the end reads as 0, leaves the cursor at the end and sets a sticky failure flag, so a
//   header is read field by field and checked once with ok().
// Nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "core/bytes.h"

namespace lumora {

class ByteReader {
public:
    ByteReader() = default;
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    explicit ByteReader(std::span<const uint8_t> bytes) : data_(bytes.data()), size_(bytes.size()) {}

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

    // --- Fields at absolute offsets.

    // True when `count` bytes from `at` lie inside the bytes.
    bool fits(uint64_t at, uint64_t count) const { return at <= size_ && count <= size_ - at; }
    // The bytes from `at` to the end (0 when `at` is past it).
    size_t remaining(uint64_t at) const { return at < size_ ? size_ - static_cast<size_t>(at) : 0; }
    uint8_t u8At(uint64_t at) const { return at < size_ ? data_[at] : 0; }
    uint16_t be16At(uint64_t at) const { return fits(at, 2) ? readBe16(data_ + at) : 0; }
    uint16_t le16At(uint64_t at) const { return fits(at, 2) ? readLe16(data_ + at) : 0; }
    uint32_t be32At(uint64_t at) const { return fits(at, 4) ? readBe32(data_ + at) : 0; }
    uint32_t le32At(uint64_t at) const { return fits(at, 4) ? readLe32(data_ + at) : 0; }
    // True when the four bytes at `at` lie inside the bytes and spell `id`.
    bool idAt(uint64_t at, const char* id) const { return fits(at, 4) && std::memcmp(data_ + at, id, 4) == 0; }

    // --- The cursor.

    size_t position() const { return pos_; }
    size_t left() const { return size_ - pos_; }
    // False once any cursor read or skip has passed the end.
    bool ok() const { return !failed_; }

    // Moves the cursor to `at`; past the end it fails (and stays at the end).
    bool seek(uint64_t at) { return at <= size_ ? (pos_ = static_cast<size_t>(at), true) : fail(); }
    bool skip(uint64_t count) { return count <= left() ? (pos_ += static_cast<size_t>(count), true) : fail(); }

    uint8_t u8() { return take(1) ? data_[pos_ - 1] : 0; }
    uint16_t be16() { return take(2) ? readBe16(data_ + pos_ - 2) : 0; }
    uint16_t le16() { return take(2) ? readLe16(data_ + pos_ - 2) : 0; }
    uint32_t be32() { return take(4) ? readBe32(data_ + pos_ - 4) : 0; }
    uint32_t le32() { return take(4) ? readLe32(data_ + pos_ - 4) : 0; }
    // Copies `count` bytes to `out`; on failure `out` is zero-filled.
    bool bytes(uint8_t* out, size_t count) {
        if (!take(count)) {
            std::memset(out, 0, count);
            return false;
        }
        std::memcpy(out, data_ + pos_ - count, count);
        return true;
    }

private:
    bool fail() {
        pos_ = size_;
        failed_ = true;
        return false;
    }
    bool take(size_t count) { return count <= left() ? (pos_ += count, true) : fail(); }

    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t pos_ = 0;
    bool failed_ = false;
};

}  // namespace lumora
