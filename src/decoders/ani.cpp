#include "decoders/ani.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "core/bytes.h"
#include "core/memory_budget.h"

namespace lumora {

namespace {

constexpr uint32_t kDefaultRateJiffies = 10;
constexpr uint32_t kSequenceFlag = 2;  // anih flags: a "seq " chunk orders the frames

struct IconChunk {
    size_t offset = 0;
    size_t size = 0;
};

struct AniContents {
    uint32_t defaultRate = kDefaultRateJiffies;
    uint32_t flags = 0;
    std::vector<uint32_t> rates;
    std::vector<uint32_t> sequence;
    std::vector<IconChunk> icons;
};

bool isId(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

void appendLe32Values(const uint8_t* data, size_t size, std::vector<uint32_t>& out) {
    for (size_t i = 0; i + 4 <= size; i += 4) out.push_back(readLe32(data + i));
}

// Walks the chunks from offset 12 to the end of the file, descending into every "LIST" whatever
// its list type. The ranges still to walk are kept on a stack rather than by recursion, so deep
// nesting costs memory in proportion to the file and never the call stack; a list is finished
// before the chunks behind it, which keeps icon chunks in file order.
void walkChunks(ByteView bytes, AniContents& ani) {
    struct Range {
        size_t pos;
        size_t end;
    };
    const uint8_t* data = bytes.data();
    std::vector<Range> stack{{12, bytes.size()}};
    while (!stack.empty()) {
        Range& range = stack.back();
        if (range.end - range.pos < 8) {
            stack.pop_back();
            continue;
        }
        const uint8_t* header = data + range.pos;
        const uint32_t size = readLe32(header + 4);
        const size_t dataOffset = range.pos + 8;
        if (size > range.end - dataOffset) {  // the chunk's data runs past its range
            stack.pop_back();
            continue;
        }
        const uint8_t* chunk = data + dataOffset;
        const uint64_t next = static_cast<uint64_t>(dataOffset) + size + (size & 1);
        range.pos = next > range.end ? range.end : static_cast<size_t>(next);

        if (isId(header, "LIST")) {
            if (size >= 4) stack.push_back({dataOffset + 4, dataOffset + size});  // `range` is stale now
        } else if (isId(header, "anih")) {
            if (size >= 36) {
                ani.defaultRate = readLe32(chunk + 28);
                ani.flags = readLe32(chunk + 32);
            }
        } else if (isId(header, "rate")) {
            appendLe32Values(chunk, size, ani.rates);
        } else if (isId(header, "seq ")) {
            appendLe32Values(chunk, size, ani.sequence);
        } else if (isId(header, "icon")) {
            ani.icons.push_back({dataOffset, size});
        }
    }
}

// The icons decoded once each, then one frame per step: a step of the sequence is a copy of the
// icon it names. The copies stop before the one that would take the picture past its memory
// budget.
bool buildFrames(ByteView bytes, const AniContents& ani, const EmbeddedDecodeFn& decodeEmbedded, LoadedImage& image) {
    std::vector<Frame> decoded;
    decoded.reserve(ani.icons.size());
    std::vector<uint8_t> copy;
    for (const IconChunk& icon : ani.icons) {
        copy.assign(bytes.begin() + static_cast<std::ptrdiff_t>(icon.offset),
                    bytes.begin() + static_cast<std::ptrdiff_t>(icon.offset + icon.size));
        // A cursor file (resource type 2) is read as an icon (type 1): the hot spot that takes the
        // place of planes and bit count does not matter for the picture.
        if (copy.size() > 6 && copy[2] == 2) copy[2] = 1;
        Frame frame;
        if (!decodeEmbedded(copy.data(), copy.size(), frame)) return false;
        commitToBudget(frame.pixels.size());  // held until every step is made
        decoded.push_back(std::move(frame));
    }

    const bool sequenced = (ani.flags & kSequenceFlag) != 0 && !ani.sequence.empty();
    const size_t stepCount = sequenced ? ani.sequence.size() : decoded.size();
    for (size_t i = 0; i < stepCount; ++i) {
        size_t index = i;
        if (sequenced) {
            index = ani.sequence[i];
            if (index >= decoded.size()) index = 0;
        }
        const uint32_t rate = i < ani.rates.size() ? ani.rates[i] : ani.defaultRate;
        uint32_t delay = rate * 1000u / 60u;  // jiffies are 1/60 s; wraps like the 32-bit original
        if (delay <= 20) delay = 20;
        const uint32_t total = static_cast<uint32_t>(std::min<size_t>(stepCount, UINT32_MAX));
        if (!roomForFrame(image, decoded[index].pixels.size(), total)) break;
        Frame step = decoded[index];
        step.delayMs = delay;
        keepFrame(image, std::move(step));
    }
    return true;
}

}  // namespace

bool decodeAnimatedCursor(ByteView bytes, LoadedImage& image, const EmbeddedDecodeFn& decodeEmbedded) {
    const uint8_t* data = bytes.data();
    if (!decodeEmbedded || bytes.size() < 12 || !isId(data, "RIFF") || !isId(data + 8, "ACON")) return false;

    AniContents ani;
    walkChunks(bytes, ani);
    if (ani.icons.empty()) return false;
    const size_t before = image.frames.size();
    if (!buildFrames(bytes, ani, decodeEmbedded, image)) {
        image.frames.resize(before);
        return false;
    }
    if (image.frames.size() - before > 1) image.isAnimation = true;
    return true;
}

}  // namespace lumora
