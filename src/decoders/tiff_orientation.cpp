/*
 * Looks up the orientation entry in the block's first directory; a failed step or a value outside
 * 1 to 8 gives 1.
 */
#include "decoders/tiff_orientation.h"

#include "core/tiff_block.h"

namespace lumora {

uint32_t rawTiffOrientation(ByteView bytes) {
    if (bytes.size() <= 15) return 1;
    const std::optional<TiffBlock> block = TiffBlock::open(bytes);
    if (!block) return 1;
    const std::optional<uint64_t> entry = block->findEntry(block->firstDirectory(), kTiffTagOrientation, 200);
    if (!entry) return 1;
    // The value follows the entry's tag, type and count, 8 bytes in.
    const uint32_t value = block->u16(*entry + 8);  // type and count are not examined
    return value >= 1 && value <= 8 ? value : 1;
}

}  // namespace lumora
