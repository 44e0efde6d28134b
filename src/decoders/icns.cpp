#include "decoders/icns.h"

#include "core/bytes.h"

namespace lumora {

namespace {

// Only the content decides: the type codes of PNG elements vary between system versions.
bool isPngElement(const uint8_t* data, size_t size) {
    return size > 8 && data[0] == 0x89 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G';
}

}  // namespace

bool decodeIcns(ByteView bytes, LoadedImage& image, const EmbeddedDecodeFn& decodeEmbedded) {
    const uint8_t* data = bytes.data();
    const size_t size = bytes.size();
    if (!decodeEmbedded || size < 16 || data[0] != 'i' || data[1] != 'c' || data[2] != 'n' || data[3] != 's') {
        return false;
    }

    Frame kept;
    uint64_t keptArea = 0;
    bool haveKept = false;
    size_t pos = 8;
    while (size - pos >= 8) {
        const uint32_t length = readBe32(data + pos + 4);
        if (length < 8 || length > size - pos) break;  // a damaged length ends the walk
        const uint8_t* element = data + pos + 8;
        const size_t elementSize = length - 8;
        if (isPngElement(element, elementSize)) {
            Frame frame;
            if (decodeEmbedded(element, elementSize, frame)) {
                const uint64_t area = static_cast<uint64_t>(frame.width) * static_cast<uint64_t>(frame.height);
                if (!haveKept || area > keptArea) {  // equal areas keep the first
                    kept = std::move(frame);
                    keptArea = area;
                    haveKept = true;
                }
            }
        }
        pos += length;
    }
    if (!haveKept) return false;
    kept.delayMs = 100;
    image.frames.push_back(std::move(kept));
    return true;
}

}  // namespace lumora
