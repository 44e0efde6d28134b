/*
 * Reads the header of a TIFF block and walks its directories by offset. open settles the byte
 * order that later field reads use, forEachEntry checks each entry's bounds before visiting it,
 * and findEntry is that walk stopped at the first matching tag.
 */
#include "core/tiff_block.h"

namespace lumora {

namespace {
constexpr uint64_t kEntryBytes = 12;
}  // namespace

std::optional<TiffBlock> TiffBlock::open(ByteView bytes) {
    const ByteReader reader(bytes);
    if (!reader.fits(0, 8)) return std::nullopt;
    if (reader.u8At(0) == 'I' && reader.u8At(1) == 'I') return TiffBlock(bytes, true);
    if (reader.u8At(0) == 'M' && reader.u8At(1) == 'M') return TiffBlock(bytes, false);
    return std::nullopt;
}

bool TiffBlock::forEachEntry(uint64_t directory, uint32_t maxEntries, const EntryVisitor& visit) const {
    if (!bytes_.fits(directory, 2)) return false;
    const uint32_t count = u16(directory);
    for (uint32_t i = 0; i < count && i < maxEntries; ++i) {
        const uint64_t entry = directory + 2 + kEntryBytes * i;
        // A directory cut off by the end of the block still yields its complete entries, and the
        // walk still returns true.
        if (!bytes_.fits(entry, kEntryBytes)) break;
        if (!visit(entry, u16(entry))) break;
    }
    return true;
}

std::optional<uint64_t> TiffBlock::findEntry(uint64_t directory, uint16_t tag, uint32_t maxEntries) const {
    std::optional<uint64_t> found;
    forEachEntry(directory, maxEntries, [&](uint64_t entry, uint16_t entryTag) {
        if (entryTag != tag) return true;
        found = entry;
        return false;
    });
    return found;
}

std::optional<uint64_t> TiffBlock::nextDirectoryLink(uint64_t directory) const {
    if (!bytes_.fits(directory, 2)) return std::nullopt;
    // Two count bytes and then the entries: a directory at 8 with 3 entries has its link at 8 + 2
    // + 36 = 46.
    return directory + 2 + kEntryBytes * u16(directory);
}

}  // namespace lumora
