// TIFF-structured blocks (a TIFF or RAW file's header, the payload of an Exif segment): the
// header's byte order and the entries of its image file directories, read without ever leaving
// the block.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "core/byte_reader.h"
#include "core/image_model.h"

namespace lumora {

inline constexpr uint16_t kTiffTagOrientation = 0x0112;

class TiffBlock {
public:
    // The block in the byte order the caller has decided.
    TiffBlock(ByteView bytes, bool littleEndian) : bytes_(bytes), little_(littleEndian) {}
    // The block in the byte order its header names ("II" little-endian, "MM" big-endian);
    // nothing for any other header or a block shorter than its 8-byte header.
    static std::optional<TiffBlock> open(ByteView bytes);

    bool littleEndian() const { return little_; }
    size_t size() const { return bytes_.size(); }

    // Fields at offsets in the block, in its byte order; 0 when the field lies outside.
    uint16_t u16(uint64_t at) const { return little_ ? bytes_.le16At(at) : bytes_.be16At(at); }
    uint32_t u32(uint64_t at) const { return little_ ? bytes_.le32At(at) : bytes_.be32At(at); }

    // The offset of the first directory, as the header states it.
    uint64_t firstDirectory() const { return u32(4); }

    // Calls visit(entry offset, tag) for each of the first `maxEntries` entries of the directory at
    // `directory`, in order, while their 12 bytes lie inside the block; a visit that returns false
    // ends the walk. False when the directory's entry count lies outside the block.
    using EntryVisitor = std::function<bool(uint64_t entry, uint16_t tag)>;
    bool forEachEntry(uint64_t directory, uint32_t maxEntries, const EntryVisitor& visit) const;

    // The offset of the first of those entries that carries `tag`.
    std::optional<uint64_t> findEntry(uint64_t directory, uint16_t tag, uint32_t maxEntries) const;

    // The offset of the link to the next directory, behind the entries of the one at `directory`
    // (the link itself may lie outside); nothing when the entry count lies outside the block.
    std::optional<uint64_t> nextDirectoryLink(uint64_t directory) const;

private:
    ByteReader bytes_;
    bool little_;
};

}  // namespace lumora
