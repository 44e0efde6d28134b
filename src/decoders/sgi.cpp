#include "decoders/sgi.h"

#include "core/byte_reader.h"

namespace lumora {

namespace {

constexpr size_t kHeaderSize = 512;
constexpr uint16_t kMagic = 474;

// The fixed 512-byte header.
struct SgiHeader {
    uint16_t magic = 0;  // 474
    uint8_t storage = 0;  // 0 verbatim, 1 run-length
    uint8_t bytesPerChannel = 0;
    uint16_t dimension = 0;
    uint16_t width = 0, height = 0, channels = 0;
    uint32_t minimumValue = 0, maximumValue = 0;
    uint32_t colourMap = 0;
};

SgiHeader readSgiHeader(ByteReader& in) {
    SgiHeader h;
    h.magic = in.be16();
    h.storage = in.u8();
    h.bytesPerChannel = in.u8();
    h.dimension = in.be16();
    h.width = in.be16();
    h.height = in.be16();
    h.channels = in.be16();
    h.minimumValue = in.be32();
    h.maximumValue = in.be32();
    in.skip(4 + 80);  // unused, picture name
    h.colourMap = in.be32();
    in.skip(kHeaderSize - 108);  // unused
    return h;
}

// The BGRA bytes each channel writes, by channel count: channel 0 is grey (all three colours)
// with one or two channels and red with three or four; the last of two or four is alpha.
struct ChannelTargets {
    int offsets[3];
    int count;
};

ChannelTargets targetsFor(unsigned channels, unsigned channel) {
    if (channels <= 2) {
        if (channel == 0) return {{0, 1, 2}, 3};
        return {{3, 0, 0}, 1};
    }
    static constexpr int kBgraOffset[4] = {2, 1, 0, 3};  // red, green, blue, alpha
    return {{kBgraOffset[channel], 0, 0}, 1};
}

}  // namespace

bool decodeSgi(ByteView bytes, Frame& frame) {
    const uint8_t* data = bytes.data();
    const size_t size = bytes.size();
    ByteReader in(bytes);
    const SgiHeader header = readSgiHeader(in);
    if (!in.ok() || header.magic != kMagic) return false;
    const bool runLength = header.storage != 0;
    const unsigned bytesPerChannel = header.bytesPerChannel;
    const int32_t width = header.width;
    const int32_t height = header.height;
    const unsigned channels = header.channels;
    if (bytesPerChannel != 1 && bytesPerChannel != 2) return false;
    if (channels < 1 || channels > 4) return false;
    if (width < 1 || height < 1) return false;

    const uint64_t scanlines = static_cast<uint64_t>(channels) * static_cast<uint64_t>(height);
    const uint64_t scanlineBytes = static_cast<uint64_t>(width) * bytesPerChannel;
    // Verbatim data must hold every scanline; run-length data must at least hold its offset
    // table (scanlines may share their runs, so the table is all a small file must have).
    const uint64_t needed = runLength ? kHeaderSize + scanlines * 4 : kHeaderSize + scanlines * scanlineBytes;
    if (needed > size) return false;
    if (!allocateFrame(frame, width, height)) return false;

    uint8_t* out = frame.pixels.data();
    const size_t pixelCount = static_cast<size_t>(width) * static_cast<size_t>(height);
    // Without an alpha channel every pixel is opaque. Samples that a run-length scanline ends
    // without stay zero.
    if (channels == 1 || channels == 3) {
        for (size_t i = 0; i < pixelCount; ++i) out[i * 4 + 3] = 255;
    }

    // A sample reduced to 8 bits: the high byte of a 2-byte big-endian element, which is its
    // first byte, or the 1-byte element itself.
    auto sampleAt = [&](size_t offset) { return data[offset]; };

    for (unsigned channel = 0; channel < channels; ++channel) {
        const ChannelTargets targets = targetsFor(channels, channel);
        for (int32_t stored = 0; stored < height; ++stored) {
            const uint64_t scanline = static_cast<uint64_t>(channel) * static_cast<uint64_t>(height) + stored;
            // The first stored scanline is the bottom row.
            uint8_t* row = out + static_cast<size_t>(height - 1 - stored) * static_cast<size_t>(width) * 4;
            auto put = [&](int32_t x, uint8_t sample) {
                uint8_t* px = row + static_cast<size_t>(x) * 4;
                for (int t = 0; t < targets.count; ++t) px[targets.offsets[t]] = sample;
            };

            if (!runLength) {
                size_t offset = kHeaderSize + static_cast<size_t>(scanline * scanlineBytes);
                for (int32_t x = 0; x < width; ++x, offset += bytesPerChannel) put(x, sampleAt(offset));
                continue;
            }

            // The whole offset table lies inside the file (checked above).
            size_t pos = readBe32(data + kHeaderSize + static_cast<size_t>(scanline) * 4);
            int32_t x = 0;
            while (x < width) {
                if (pos > size || size - pos < bytesPerChannel) return false;
                const uint8_t control = data[pos + bytesPerChannel - 1];
                pos += bytesPerChannel;
                unsigned count = control & 0x7F;
                if (count == 0) break;
                if (control & 0x80) {
                    for (; count > 0 && x < width; --count) {
                        if (size - pos < bytesPerChannel) return false;
                        put(x++, sampleAt(pos));
                        pos += bytesPerChannel;
                    }
                } else {
                    if (size - pos < bytesPerChannel) return false;
                    const uint8_t value = sampleAt(pos);
                    pos += bytesPerChannel;
                    for (; count > 0 && x < width; --count) put(x++, value);
                }
            }
        }
    }
    premultiplyPixels(out, pixelCount);
    return true;
}

}  // namespace lumora
