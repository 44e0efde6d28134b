#include "colour/icc_profile.h"

#include <cstring>

#include "core/bytes.h"

namespace lumora {

namespace {

constexpr size_t kHeaderSize = 128;   // the tag count follows the header
constexpr size_t kTagTable = 132;     // first tag entry
constexpr size_t kTagEntrySize = 12;  // signature, data offset, data size

bool hasSignature(const uint8_t* p, const char (&signature)[5]) { return std::memcmp(p, signature, 4) == 0; }

// "desc" text description type: signature, reserved, ASCII count n, then n ASCII bytes ending
// in a NUL.
std::wstring textDescription(const uint8_t* tag, uint64_t size) {
    const uint32_t count = readBe32(tag + 8);
    if (count == 0 || size < static_cast<uint64_t>(count) + 12) return std::wstring();
    std::wstring text;
    text.reserve(count - 1);
    for (uint32_t i = 0; i + 1 < count; ++i) text.push_back(static_cast<wchar_t>(tag[12 + i]));
    return text;
}

// "mluc" multi-localised Unicode: signature, reserved, record count, record size, then records
// of language, country, string length in bytes and string offset from the tag's start. Only the
// first record is read; its UTF-16BE characters stop where the tag ends.
std::wstring firstLocalisedRecord(const uint8_t* tag, uint64_t size) {
    if (size < 28) return std::wstring();
    const uint32_t length = readBe32(tag + 20);
    const uint64_t offset = readBe32(tag + 24);
    if (length <= 1) return std::wstring();
    std::wstring text;
    for (uint64_t i = 0; i < length / 2; ++i) {
        const uint64_t at = offset + 2 * i;
        if (at + 2 > size) break;
        text.push_back(static_cast<wchar_t>(readBe16(tag + at)));
    }
    return text;
}

}  // namespace

std::wstring iccProfileDescription(ByteView profile) {
    const uint64_t length = profile.size();
    if (length < kTagTable) return std::wstring();
    const uint8_t* data = profile.data();
    const uint32_t tagCount = readBe32(data + kHeaderSize);
    for (uint64_t i = 0; i < tagCount && kTagTable + kTagEntrySize * i + kTagEntrySize <= length; ++i) {
        const uint8_t* entry = data + kTagTable + kTagEntrySize * i;
        if (!hasSignature(entry, "desc")) continue;
        const uint64_t offset = readBe32(entry + 4);
        const uint64_t size = readBe32(entry + 8);
        if (offset + size > length || size < 12) return std::wstring();
        const uint8_t* tag = data + offset;
        if (hasSignature(tag, "desc")) return textDescription(tag, size);
        if (hasSignature(tag, "mluc")) return firstLocalisedRecord(tag, size);
        return std::wstring();
    }
    return std::wstring();
}

std::wstring colorProfileText(ByteView profile) {
    std::wstring text = iccProfileDescription(profile);
    return text.empty() ? std::wstring(kEmbeddedProfileText) : text;
}

}  // namespace lumora
