/*
 * Finds an ICC profile by walking a file's headers in memory, without decoding pixels.
 * fileIccProfile picks the JPEG or PNG walker from the leading bytes. The JPEG walker records
 * where each numbered piece lies and joins them only once the set is complete; the PNG walker
 * stops at the first iCCP chunk and passes its stream to inflateBounded. Failure gives an empty
 * vector, so callers cannot tell a damaged profile from an absent one.
 */
#include "decoders/embedded_profile.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "core/bytes.h"

namespace lumora {

namespace {

constexpr uint8_t kIccMarker[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Points into the caller's JPEG bytes, which must outlive it. A null data pointer means the number
// has not been seen yet; a segment with no profile bytes still has a non-null pointer and counts
// as present.
struct IccSegment {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

bool inflateBounded(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    uint8_t chunk[16384];
    int status = Z_OK;
    bool ok = true;
    try {
        while (status == Z_OK) {
            z.next_out = chunk;
            z.avail_out = sizeof chunk;
            status = inflate(&z, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END) {
                ok = false;
                break;
            }
            const size_t produced = sizeof chunk - z.avail_out;
            // Checked before the append, so out never grows past the limit however far the stream
            // expands; exactly the limit is still accepted.
            if (out.size() + produced > kMaxEmbeddedProfileBytes) {
                ok = false;
                break;
            }
            out.insert(out.end(), chunk, chunk + produced);
            if (status == Z_OK && produced == 0 && z.avail_in == 0) {
                ok = false;  // the data end before the stream does
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    inflateEnd(&z);
    // A partial profile is never left behind, which lets pngIccProfile ignore the return value and
    // hand back the vector as it is.
    if (!ok || status != Z_STREAM_END) out.clear();
    return !out.empty();
}

}  // namespace

std::vector<uint8_t> jpegIccProfile(ByteView jpeg) {
    const size_t n = jpeg.size();
    const uint8_t* p = jpeg.data();
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return {};
    std::vector<IccSegment> segments;  // index: sequence number - 1
    unsigned count = 0;
    size_t i = 2;
    while (i + 4 <= n) {
        if (p[i] != 0xFF) return {};
        const uint8_t marker = p[i + 1];
        if (marker == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) break;  // image data or end: no more headers
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            // These markers stand alone with no length field, so only their two bytes are skipped.
            i += 2;
            continue;
        }
        const size_t length = readBe16(p + i + 2);
        // The length counts its own two bytes but not the marker: a length of 16 leaves 14 payload
        // bytes, just the identifier, number and count. Pieces gathered before an overlong segment
        // are still used if they are complete.
        if (length < 2 || i + 2 + length > n) break;
        const uint8_t* payload = p + i + 4;
        const size_t payloadSize = length - 2;
        if (marker == 0xE2 && payloadSize >= 14 && std::memcmp(payload, kIccMarker, 12) == 0) {
            const unsigned sequence = payload[12], total = payload[13];
            if (sequence == 0 || total == 0 || sequence > total) return {};
            if (count == 0) {
                count = total;
                segments.assign(total, IccSegment{});
            } else if (total != count) {
                return {};
            }
            IccSegment& slot = segments[sequence - 1];
            if (slot.data) return {};  // the same number twice
            slot = {payload + 14, payloadSize - 14};
        }
        i += 2 + length;
    }
    if (count == 0) return {};
    size_t total = 0;
    for (const IccSegment& s : segments) {
        if (!s.data) return {};
        total += s.size;
    }
    if (total == 0 || total > kMaxEmbeddedProfileBytes) return {};
    std::vector<uint8_t> profile;
    try {
        profile.reserve(total);
    } catch (const std::bad_alloc&) {
        return {};
    }
    for (const IccSegment& s : segments) profile.insert(profile.end(), s.data, s.data + s.size);
    return profile;
}

std::vector<uint8_t> pngIccProfile(ByteView png) {
    const size_t n = png.size();
    const uint8_t* p = png.data();
    if (n < 8 || std::memcmp(p, kPngSignature, 8) != 0) return {};
    size_t i = 8;
    while (i + 12 <= n) {
        const uint32_t length = readBe32(p + i);
        const uint8_t* type = p + i + 4;
        // Cannot wrap, because the loop condition guarantees i + 12 <= n; the 12 bytes are length,
        // type and checksum.
        if (length > n - i - 12) return {};
        const uint8_t* data = p + i + 8;
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) return {};
        if (std::memcmp(type, "iCCP", 4) == 0) {
            // Profile name (1 to 79 bytes), NUL, compression method 0, zlib stream.
            const size_t nameEnd = static_cast<size_t>(std::find(data, data + std::min<size_t>(length, 80), 0) - data);
            // Reaching the search limit means no NUL was found. With length 10 and the NUL at 9, 9
            // + 2 > 10 refuses a chunk that lacks its method byte.
            if (nameEnd == 0 || nameEnd >= std::min<size_t>(length, 80) || nameEnd + 2 > length) return {};
            if (data[nameEnd + 1] != 0) return {};
            std::vector<uint8_t> profile;
            inflateBounded(data + nameEnd + 2, length - nameEnd - 2, profile);
            return profile;
        }
        i += 12 + static_cast<size_t>(length);
    }
    return {};
}

std::vector<uint8_t> fileIccProfile(ByteView file) {
    if (file.size() >= 2 && file[0] == 0xFF && file[1] == 0xD8) return jpegIccProfile(file);
    // Bytes of any other kind fail the signature check there and give an empty result.
    return pngIccProfile(file);
}

}  // namespace lumora
