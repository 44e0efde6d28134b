#include "decoders/psd.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "colour/colour_engine.h"
#include "colour/icc_profile.h"
#include "core/byte_reader.h"
#include "core/load_cancel.h"
#include "core/memory_budget.h"
#include "core/tone_map.h"

namespace lumora {

namespace {

// The file header: "8BPS", version, 6 reserved bytes, channels, height, width, depth, mode.
constexpr size_t kHeaderBytes = 26;
// Photoshop's own limits: 30,000 pixels a side in a PSD, 300,000 in a PSB, 56 channels.
constexpr uint32_t kMaxPsdSide = 30000;
constexpr uint32_t kMaxPsbSide = 300000;
constexpr uint16_t kMaxChannels = 56;
// Image resources read here.
constexpr uint16_t kResourceTransparentIndex = 1047;
constexpr uint16_t kResourceIccProfile = 1039;
constexpr uint16_t kResourceVersionInfo = 1057;
// A layer record's flags: bit 1 set hides the layer.
constexpr uint8_t kLayerHidden = 0x02;
// Rows decoded between looks at the cancel flag.
constexpr uint32_t kRowsPerCancelCheck = 256;

enum class ColourMode : uint16_t {
    Bitmap = 0,
    Grey = 1,
    Indexed = 2,
    Rgb = 3,
    Cmyk = 4,
    Multichannel = 7,
    Duotone = 8,
    Lab = 9,
};

enum class Compression : uint16_t { Raw = 0, PackBits = 1, Zip = 2, ZipPredicted = 3 };

struct PsdHeader {
    uint16_t version = 0;  // 1 PSD, 2 PSB
    uint16_t channels = 0;
    uint32_t height = 0;
    uint32_t width = 0;
    uint16_t depth = 0;  // bits per sample: 1, 8, 16 or 32
    ColourMode mode = ColourMode::Rgb;
};

// The document's sections and what its image resources say.
struct PsdDocument {
    PsdHeader header;
    ByteView colourModeData;  // an indexed document's palette: 256 reds, 256 greens, 256 blues
    ByteView iccProfile;
    bool hasMergedPicture = true;  // resource 1057: Photoshop can say it saved none
    int32_t transparentIndex = -1;
    ByteView layerAndMask;  // the layer and mask section's contents
    ByteView imageData;     // the flattened picture: compression, then the channels
    bool large() const { return header.version == 2; }
    size_t rowBytes() const { return (size_t{header.width} * header.depth + 7) / 8; }
};

unsigned colourChannels(ColourMode mode) {
    switch (mode) {
        case ColourMode::Bitmap:
        case ColourMode::Grey:
        case ColourMode::Indexed:
        case ColourMode::Duotone: return 1;
        case ColourMode::Rgb:
        case ColourMode::Lab: return 3;
        case ColourMode::Cmyk: return 4;
        case ColourMode::Multichannel: return 0;
    }
    return 0;
}

// Section lengths and layer channel lengths: 4 bytes, 8 in a PSB.
uint64_t readLength(ByteReader& in, bool large) {
    if (!large) return in.be32();
    const uint64_t high = in.be32();
    return (high << 32) | in.be32();
}

// The next `length` bytes at the cursor, which moves past them; false when they are not all there.
bool takeBytes(ByteReader& in, uint64_t length, ByteView& out) {
    if (length > in.left()) return false;
    out = ByteView(in.data() + in.position(), static_cast<size_t>(length));
    in.skip(length);
    return true;
}

void readResources(ByteView bytes, PsdDocument& doc) {
    ByteReader in(bytes);
    // Each: "8BIM", id, a Pascal name padded to an even length, data length, data padded to even.
    while (in.left() >= 12 && in.idAt(in.position(), "8BIM")) {
        in.skip(4);
        const uint16_t id = in.be16();
        const uint8_t nameLength = in.u8();
        in.skip(nameLength + ((nameLength + 1u) & 1u));
        const uint32_t size = in.be32();
        ByteView data;
        if (!in.ok() || !takeBytes(in, size, data)) return;
        if ((size & 1) && in.left() > 0) in.skip(1);
        ByteReader r(data);
        if (id == kResourceIccProfile) {
            doc.iccProfile = data;
        } else if (id == kResourceVersionInfo && size >= 5) {
            r.be32();
            doc.hasMergedPicture = r.u8() != 0;
        } else if (id == kResourceTransparentIndex && size >= 2) {
            doc.transparentIndex = r.be16();
        }
    }
}

bool readDocument(ByteView bytes, PsdDocument& doc) {
    ByteReader in(bytes);
    if (bytes.size() < kHeaderBytes || !in.idAt(0, "8BPS")) return false;
    in.skip(4);
    PsdHeader& h = doc.header;
    h.version = in.be16();
    in.skip(6);
    h.channels = in.be16();
    h.height = in.be32();
    h.width = in.be32();
    h.depth = in.be16();
    h.mode = static_cast<ColourMode>(in.be16());
    if (h.version != 1 && h.version != 2) return false;
    const uint32_t maxSide = h.version == 1 ? kMaxPsdSide : kMaxPsbSide;
    if (h.width == 0 || h.height == 0 || h.width > maxSide || h.height > maxSide) return false;
    if (h.depth != 1 && h.depth != 8 && h.depth != 16 && h.depth != 32) return false;
    const unsigned colours = colourChannels(h.mode);
    if (colours == 0 || h.channels < colours || h.channels > kMaxChannels) return false;
    // One bit a sample is the bitmap mode's depth and only its; 32-bit floats are grey or RGB.
    if ((h.depth == 1) != (h.mode == ColourMode::Bitmap)) return false;
    if (h.depth == 32 && h.mode != ColourMode::Grey && h.mode != ColourMode::Rgb) return false;
    if (!takeBytes(in, in.be32(), doc.colourModeData)) return false;
    if (h.mode == ColourMode::Indexed && doc.colourModeData.size() < 768) return false;
    ByteView resources;
    if (!takeBytes(in, in.be32(), resources)) return false;
    readResources(resources, doc);
    const uint64_t layerLength = readLength(in, doc.large());
    if (!in.ok()) return false;
    if (!takeBytes(in, layerLength, doc.layerAndMask)) {
        // Cut short inside the layers: what there is of them, and no flattened picture.
        takeBytes(in, in.left(), doc.layerAndMask);
        return true;
    }
    takeBytes(in, in.left(), doc.imageData);
    return true;
}

// ---- Channel data.

// One PackBits row into `out`: a header byte n, then n + 1 literal bytes (n >= 0) or one byte
// repeated 1 - n times (n < 0; -128 is skipped). Runs past the row's end are cut. False when the
// packed bytes end before the row is full.
bool unpackBitsRow(ByteView packed, uint8_t* out, size_t outBytes) {
    size_t in = 0, done = 0;
    while (done < outBytes && in < packed.size()) {
        const int8_t n = static_cast<int8_t>(packed[in++]);
        if (n >= 0) {
            const size_t count = std::min<size_t>({size_t(n) + 1, outBytes - done, packed.size() - in});
            std::memcpy(out + done, packed.data() + in, count);
            in += size_t(n) + 1;
            done += count;
        } else if (n != -128) {
            if (in >= packed.size()) break;
            const size_t count = std::min<size_t>(1 - n, outBytes - done);
            std::memset(out + done, packed[in++], count);
            done += count;
        }
    }
    return done == outBytes;
}

// The coded rows of one channel: raw rows one after another, or PackBits rows whose byte counts
// come first (2 bytes each, 4 in a PSB).
struct ChannelSource {
    Compression compression = Compression::Raw;
    ByteReader sizes;  // PackBits: the row byte counts, at this channel's first row
    ByteReader data;   // at this channel's first row
    bool large = false;
};

// Decodes `rows` rows of `rowBytes` into `out` (zero-filled beforehand). False when the data end
// early or a row is damaged: the rows before are kept.
bool readChannelRows(ChannelSource& source, uint32_t rows, size_t rowBytes, uint8_t* out) {
    bool whole = true;
    for (uint32_t y = 0; y < rows; ++y) {
        if (y % kRowsPerCancelCheck == kRowsPerCancelCheck - 1) throwIfLoadCancelled();
        uint8_t* row = out + size_t{y} * rowBytes;
        if (source.compression == Compression::Raw) {
            const size_t available = std::min(rowBytes, source.data.left());
            source.data.bytes(row, available);
            if (available < rowBytes) return false;
            continue;
        }
        const uint32_t size = source.large ? source.sizes.be32() : source.sizes.be16();
        if (!source.sizes.ok()) return false;
        const size_t available = std::min<size_t>(size, source.data.left());
        const ByteView packed(source.data.data() + source.data.position(), available);
        source.data.skip(available);
        if (!unpackBitsRow(packed, row, rowBytes) || available < size) whole = false;
        if (available < size) return false;
    }
    return whole;
}

// A decoded plane at the document's depth into 8 bits a sample: 1-bit samples set are black,
// 16-bit ones rounded.
void planeToEightBits(const uint8_t* raw, const PsdHeader& h, size_t rowBytes, uint8_t* out) {
    const size_t width = h.width;
    for (uint32_t y = 0; y < h.height; ++y) {
        const uint8_t* in = raw + size_t{y} * rowBytes;
        uint8_t* o = out + size_t{y} * width;
        if (h.depth == 8) {
            std::memcpy(o, in, width);
        } else if (h.depth == 16) {
            for (size_t x = 0; x < width; ++x) {
                const uint32_t v = (uint32_t{in[x * 2]} << 8) | in[x * 2 + 1];
                o[x] = static_cast<uint8_t>((v * 255u + 32767u) / 65535u);
            }
        } else {
            for (size_t x = 0; x < width; ++x) o[x] = (in[x >> 3] >> (7 - (x & 7))) & 1 ? 0 : 255;
        }
    }
}

void planeToFloats(const uint8_t* raw, const PsdHeader& h, float* out) {
    const size_t count = size_t{h.width} * h.height;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t bits = readBe32(raw + i * 4);
        float v;
        std::memcpy(&v, &bits, 4);
        out[i] = v;
    }
}

// The channels of a picture in 8 bits a sample (or floats for 32-bit documents), each width x
// height; `complete` false when the data ended early or were damaged.
struct Planes {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<std::vector<uint8_t>> bytes;
    std::vector<std::vector<float>> floats;
    bool complete = true;
};

// The flattened picture's first `wanted` channels. False when the document holds none to read.
bool readMergedPlanes(const PsdDocument& doc, unsigned wanted, Planes& planes) {
    const PsdHeader& h = doc.header;
    ByteReader in(doc.imageData);
    const auto compression = static_cast<Compression>(in.be16());
    if (!in.ok() || (compression != Compression::Raw && compression != Compression::PackBits)) return false;
    const size_t rowBytes = doc.rowBytes();
    ChannelSource source;
    source.compression = compression;
    source.large = doc.large();
    if (compression == Compression::PackBits) {
        const uint64_t table = uint64_t{h.channels} * h.height * (doc.large() ? 4 : 2);
        if (table > in.left()) return false;
        source.sizes = ByteReader(doc.imageData.subspan(2, static_cast<size_t>(table)));
        source.data = ByteReader(doc.imageData.subspan(2 + static_cast<size_t>(table)));
    } else {
        source.data = ByteReader(doc.imageData.subspan(2));
    }
    if (source.data.size() == 0) return false;
    planes.width = h.width;
    planes.height = h.height;
    const size_t samples = size_t{h.width} * h.height;
    std::vector<uint8_t> raw;
    allocateWorking(raw, rowBytes * h.height);
    for (unsigned c = 0; c < wanted; ++c) {
        std::fill(raw.begin(), raw.end(), 0);
        if (!readChannelRows(source, h.height, rowBytes, raw.data())) planes.complete = false;
        if (h.depth == 32) {
            planes.floats.emplace_back();
            allocateWorking(planes.floats.back(), samples);
            planeToFloats(raw.data(), h, planes.floats.back().data());
        } else {
            planes.bytes.emplace_back();
            allocateWorking(planes.bytes.back(), samples);
            planeToEightBits(raw.data(), h, rowBytes, planes.bytes.back().data());
        }
    }
    return true;
}

// ---- Layers.

struct LayerChannel {
    int16_t id = 0;  // 0, 1, ... the colours; -1 transparency; -2 and -3 masks
    uint64_t length = 0;
};

struct LayerRecord {
    int32_t top = 0, left = 0, bottom = 0, right = 0;
    std::vector<LayerChannel> channels;
    uint8_t opacity = 255;
    uint8_t flags = 0;
};

struct LayerInfo {
    int16_t count = 0;  // negative: the flattened picture's first extra channel is its transparency
    std::vector<LayerRecord> layers;
    ByteView channelData;
};

// The layer info's contents (after its length): the count, the records, then the channel data.
bool readLayerRecords(ByteView bytes, bool large, LayerInfo& info) {
    ByteReader in(bytes);
    info.count = static_cast<int16_t>(in.be16());
    const int count = info.count < 0 ? -info.count : info.count;
    for (int i = 0; i < count && in.ok(); ++i) {
        LayerRecord layer;
        layer.top = static_cast<int32_t>(in.be32());
        layer.left = static_cast<int32_t>(in.be32());
        layer.bottom = static_cast<int32_t>(in.be32());
        layer.right = static_cast<int32_t>(in.be32());
        const uint16_t channels = in.be16();
        if (channels > kMaxChannels) return false;
        for (uint16_t c = 0; c < channels; ++c) {
            LayerChannel channel;
            channel.id = static_cast<int16_t>(in.be16());
            channel.length = readLength(in, large);
            layer.channels.push_back(channel);
        }
        in.skip(8);  // "8BIM" and the blend mode: every layer is composed in normal mode
        layer.opacity = in.u8();
        in.u8();  // clipping
        layer.flags = in.u8();
        in.u8();
        in.skip(in.be32());  // mask, blending ranges, name and the layer's own tagged blocks
        if (!in.ok()) return false;
        info.layers.push_back(std::move(layer));
    }
    if (!in.ok()) return false;
    info.channelData = bytes.subspan(in.position());
    return true;
}

// Finds the layer info: at the section's start, or (16- and 32-bit documents) in an "Lr16",
// "Lr32" or "Layr" tagged block after the global mask info.
bool readLayerInfo(const PsdDocument& doc, LayerInfo& info) {
    ByteReader in(doc.layerAndMask);
    const uint64_t length = readLength(in, doc.large());
    ByteView contents;
    if (!in.ok() || !takeBytes(in, length, contents)) return false;
    if (length > 0) return readLayerRecords(contents, doc.large(), info);
    ByteView globalMask;
    if (!takeBytes(in, in.be32(), globalMask)) return false;
    while (in.left() >= 12) {
        const bool signed8B = in.idAt(in.position(), "8BIM") || in.idAt(in.position(), "8B64");
        if (!signed8B) return false;
        const bool layers = in.idAt(in.position() + 4, "Lr16") || in.idAt(in.position() + 4, "Lr32") ||
                            in.idAt(in.position() + 4, "Layr");
        in.skip(8);
        // In a PSB these blocks (among others) have 8-byte lengths.
        const uint64_t size = doc.large() && layers ? readLength(in, true) : in.be32();
        ByteView data;
        if (!in.ok() || !takeBytes(in, size, data)) return false;
        if (layers) return readLayerRecords(data, doc.large(), info);
        if (in.left() > 0 && (size & 3)) in.skip(std::min<size_t>(in.left(), 4 - (size & 3)));
    }
    return false;
}

// One layer channel (its compression, then rows of the layer's size) into 8 bits a sample.
bool readLayerChannel(ByteView bytes, const PsdDocument& doc, uint32_t width, uint32_t height,
                      std::vector<uint8_t>& raw, std::vector<uint8_t>& plane) {
    // The plane is the layer's size whatever the data hold: a channel that cannot be read is empty.
    allocateWorking(plane, size_t{width} * height);
    ByteReader in(bytes);
    ChannelSource source;
    source.compression = static_cast<Compression>(in.be16());
    source.large = doc.large();
    if (!in.ok() || (source.compression != Compression::Raw && source.compression != Compression::PackBits))
        return false;
    const size_t rowBytes = (size_t{width} * doc.header.depth + 7) / 8;
    if (source.compression == Compression::PackBits) {
        const uint64_t table = uint64_t{height} * (doc.large() ? 4 : 2);
        if (table > in.left()) return false;
        source.sizes = ByteReader(bytes.subspan(2, static_cast<size_t>(table)));
        source.data = ByteReader(bytes.subspan(2 + static_cast<size_t>(table)));
    } else {
        source.data = ByteReader(bytes.subspan(2));
    }
    allocateWorking(raw, rowBytes * height);
    const bool whole = readChannelRows(source, height, rowBytes, raw.data());
    PsdHeader h = doc.header;
    h.width = width;
    h.height = height;
    planeToEightBits(raw.data(), h, rowBytes, plane.data());
    return whole;
}

// The visible pixel layers composed bottom to top in normal blend mode with their opacity, as
// straight 8-bit colour planes and a transparency plane. False when no layer could be read.
bool composeLayers(const PsdDocument& doc, const LayerInfo& info, unsigned colours, Planes& out) {
    const PsdHeader& h = doc.header;
    if (h.depth == 32) return false;
    const size_t samples = size_t{h.width} * h.height;
    // Premultiplied colours and alpha in floating point, 0 to 1.
    std::vector<std::vector<float>> canvas(colours + 1);
    for (auto& plane : canvas) allocateWorking(plane, samples);
    std::vector<uint8_t> raw;
    std::vector<std::vector<uint8_t>> layerPlanes(colours + 1);
    ByteReader data(info.channelData);
    bool drawn = false;
    bool whole = true;
    for (const LayerRecord& layer : info.layers) {
        throwIfLoadCancelled();
        const uint64_t start = data.position();
        uint64_t total = 0;
        for (const LayerChannel& c : layer.channels) total += c.length;
        if (total > data.left()) {
            whole = false;
            break;
        }
        data.skip(total);
        const int64_t width = int64_t{layer.right} - layer.left, height = int64_t{layer.bottom} - layer.top;
        if ((layer.flags & kLayerHidden) || width <= 0 || height <= 0 || width > h.width * 4ll ||
            height > h.height * 4ll)
            continue;
        bool complete = true;
        // Which planes this layer's channels filled (a channel id may repeat or be missing).
        uint32_t filled = 0;
        uint64_t at = start;
        for (const LayerChannel& c : layer.channels) {
            const ByteView bytes = info.channelData.subspan(static_cast<size_t>(at), static_cast<size_t>(c.length));
            at += c.length;
            const int index = c.id == -1 ? static_cast<int>(colours) : c.id;
            if (index < 0 || index > static_cast<int>(colours)) continue;
            if (!readLayerChannel(bytes, doc, uint32_t(width), uint32_t(height), raw, layerPlanes[index])) complete = false;
            filled |= 1u << index;
        }
        // A layer whose data end early or are damaged is left out: what is composed is backed by
        // data, so a small file cannot ask for a great deal of work.
        if (!complete) {
            whole = false;
            continue;
        }
        const uint32_t colourBits = (1u << colours) - 1;
        if ((filled & colourBits) != colourBits) continue;
        const bool hasAlpha = (filled >> colours) & 1u;
        const float opacity = layer.opacity / 255.0f;
        const int64_t x0 = std::max<int64_t>(0, layer.left), x1 = std::min<int64_t>(h.width, layer.right);
        const int64_t y0 = std::max<int64_t>(0, layer.top), y1 = std::min<int64_t>(h.height, layer.bottom);
        for (int64_t y = y0; y < y1; ++y) {
            for (int64_t x = x0; x < x1; ++x) {
                const size_t src = size_t(y - layer.top) * size_t(width) + size_t(x - layer.left);
                const size_t dst = size_t(y) * h.width + size_t(x);
                const float a = (hasAlpha ? layerPlanes[colours][src] / 255.0f : 1.0f) * opacity;
                if (a <= 0) continue;
                const float keep = 1.0f - a;
                for (unsigned c = 0; c < colours; ++c) {
                    canvas[c][dst] = layerPlanes[c][src] / 255.0f * a + canvas[c][dst] * keep;
                }
                canvas[colours][dst] = a + canvas[colours][dst] * keep;
            }
        }
        drawn = true;
    }
    if (!drawn) return false;
    out.width = h.width;
    out.height = h.height;
    out.complete = whole;
    out.bytes.assign(colours + 1, {});
    for (unsigned c = 0; c <= colours; ++c) allocateWorking(out.bytes[c], samples);
    for (size_t i = 0; i < samples; ++i) {
        const float a = canvas[colours][i];
        out.bytes[colours][i] = static_cast<uint8_t>(std::min(255.0f, a * 255.0f + 0.5f));
        for (unsigned c = 0; c < colours; ++c) {
            const float straight = a > 0 ? canvas[c][i] / a : 0.0f;
            out.bytes[c][i] = static_cast<uint8_t>(std::min(255.0f, straight * 255.0f + 0.5f));
        }
    }
    return true;
}

// ---- From channels to pixels.

// True when every pixel of the planes is white (or the picture wholly transparent): the
// flattened picture Photoshop writes when it was told not to keep one.
bool blankPicture(const PsdDocument& doc, const Planes& p, unsigned colours, bool alpha) {
    const size_t samples = size_t{p.width} * p.height;
    if (alpha && std::all_of(p.bytes[colours].begin(), p.bytes[colours].end(), [](uint8_t a) { return a == 0; }))
        return true;
    uint8_t white[4] = {255, 255, 255, 255};
    if (doc.header.mode == ColourMode::Lab) white[1] = white[2] = 128;
    if (doc.header.mode == ColourMode::Indexed) return false;
    for (unsigned c = 0; c < colours; ++c) {
        const uint8_t* plane = p.bytes[c].data();
        for (size_t i = 0; i < samples; ++i) {
            if (plane[i] != white[c]) return false;
        }
    }
    return true;
}

// The 8-bit planes into the frame's premultiplied BGRA. `matted`: the colours of transparent
// pixels were blended with white, as Photoshop stores its flattened picture.
void planesToFrame(const PsdDocument& doc, const Planes& p, unsigned colours, bool alpha, bool matted,
                   ColourConverter& converter, Frame& frame) {
    const size_t samples = size_t{p.width} * p.height;
    uint8_t* out = frame.pixels.data();
    const auto plane = [&](unsigned c) { return p.bytes[c].data(); };
    switch (doc.header.mode) {
        case ColourMode::Bitmap:
        case ColourMode::Grey:
        case ColourMode::Duotone:
            for (size_t i = 0; i < samples; ++i) out[i * 4] = out[i * 4 + 1] = out[i * 4 + 2] = plane(0)[i];
            break;
        case ColourMode::Indexed: {
            const uint8_t* palette = doc.colourModeData.data();
            for (size_t i = 0; i < samples; ++i) {
                const uint8_t index = plane(0)[i];
                out[i * 4] = palette[512 + index];
                out[i * 4 + 1] = palette[256 + index];
                out[i * 4 + 2] = palette[index];
            }
            break;
        }
        case ColourMode::Rgb:
            for (size_t i = 0; i < samples; ++i) {
                out[i * 4] = plane(2)[i];
                out[i * 4 + 1] = plane(1)[i];
                out[i * 4 + 2] = plane(0)[i];
            }
            break;
        case ColourMode::Cmyk: {
            // Stored as 255 for no ink. Through the document's profile when the engine takes it,
            // otherwise the plain formula: each colour is its ink's complement times black's.
            std::vector<uint8_t> cmyk;
            bool converted = false;
            if (!doc.iccProfile.empty()) {
                allocateWorking(cmyk, samples * 4);
                for (size_t i = 0; i < samples; ++i) {
                    for (unsigned c = 0; c < 4; ++c) cmyk[i * 4 + c] = plane(c)[i];
                }
                converted = converter.convertCmyk(doc.iccProfile, cmyk.data(), samples, true, out);
                reportColourConversion({doc.iccProfile, int32_t(p.width), int32_t(p.height), true, converted});
            }
            if (!converted) {
                for (size_t i = 0; i < samples; ++i) {
                    const unsigned k = plane(3)[i];
                    out[i * 4] = static_cast<uint8_t>((plane(2)[i] * k + 127) / 255);
                    out[i * 4 + 1] = static_cast<uint8_t>((plane(1)[i] * k + 127) / 255);
                    out[i * 4 + 2] = static_cast<uint8_t>((plane(0)[i] * k + 127) / 255);
                }
            }
            break;
        }
        case ColourMode::Lab: {
            std::vector<uint8_t> lab;
            allocateWorking(lab, samples * 3);
            for (size_t i = 0; i < samples; ++i) {
                for (unsigned c = 0; c < 3; ++c) lab[i * 3 + c] = plane(c)[i];
            }
            if (!converter.convertLab(lab.data(), samples, out)) {
                for (size_t i = 0; i < samples; ++i) out[i * 4] = out[i * 4 + 1] = out[i * 4 + 2] = lab[i * 3];
            }
            break;
        }
        case ColourMode::Multichannel: break;
    }
    for (size_t i = 0; i < samples; ++i) out[i * 4 + 3] = 255;
    if (doc.header.mode == ColourMode::Indexed && doc.transparentIndex >= 0) {
        for (size_t i = 0; i < samples; ++i) {
            if (plane(0)[i] == doc.transparentIndex) std::memset(out + i * 4, 0, 4);
        }
    }
    if (!alpha) return;
    const uint8_t* a = plane(colours);
    for (size_t i = 0; i < samples; ++i) {
        uint8_t* px = out + i * 4;
        px[3] = a[i];
    }
    if (!matted) {
        premultiplyPixels(out, samples);
        return;
    }
    // Stored colour = c a + white (1 - a): the premultiplied colour is the stored one less the
    // white that shows through.
    for (size_t i = 0; i < samples; ++i) {
        uint8_t* px = out + i * 4;
        const int clear = 255 - px[3];
        for (int c = 0; c < 3; ++c) px[c] = static_cast<uint8_t>(std::clamp(px[c] - clear, 0, int(px[3])));
    }
}

// A 32-bit document's float planes (linear light) through the tone mapper.
bool floatPlanesToFrame(const Planes& p, unsigned colours, bool alpha, Frame& frame) {
    const size_t samples = size_t{p.width} * p.height;
    std::vector<float> rgba;
    allocateWorking(rgba, samples * 4);
    for (size_t i = 0; i < samples; ++i) {
        for (int c = 0; c < 3; ++c) rgba[i * 4 + c] = p.floats[colours == 1 ? 0 : c][i];
        rgba[i * 4 + 3] = alpha ? std::clamp(p.floats[colours][i], 0.0f, 1.0f) : 1.0f;
    }
    return toneMapToFrame(rgba.data(), int32_t(p.width), int32_t(p.height), frame);
}

}  // namespace

bool decodePsd(ByteView bytes, LoadedImage& image) {
    PsdDocument doc;
    if (!readDocument(bytes, doc)) return false;
    const PsdHeader& h = doc.header;
    const unsigned colours = colourChannels(h.mode);
    LayerInfo layers;
    const bool hasLayers = readLayerInfo(doc, layers) && !layers.layers.empty();
    // The flattened picture's transparency is its first extra channel when the layer count says
    // so (negative).
    const bool mergedAlpha = h.channels > colours && layers.count < 0;

    Frame frame;
    if (!allocateFrame(frame, static_cast<int32_t>(h.width), static_cast<int32_t>(h.height))) return false;
    ColourConverter converter;
    Planes planes;
    bool fromLayers = false;
    const bool merged = readMergedPlanes(doc, colours + (mergedAlpha ? 1 : 0), planes);
    // Without a usable flattened picture (none, one the resources disown, or a blank one) the
    // layers are composed; when they cannot be, whatever flattened picture there is shows.
    const bool composeInstead =
        hasLayers && h.depth != 32 &&
        (!merged || !doc.hasMergedPicture || blankPicture(doc, planes, colours, mergedAlpha));
    if (composeInstead) {
        Planes composed;
        if (composeLayers(doc, layers, colours, composed)) {
            planes = std::move(composed);
            fromLayers = true;
        }
    }
    if (!merged && !fromLayers) return false;

    if (h.depth == 32 && !fromLayers) {
        if (!floatPlanesToFrame(planes, colours, mergedAlpha, frame)) return false;
    } else {
        planesToFrame(doc, planes, colours, fromLayers || mergedAlpha, !fromLayers, converter, frame);
    }
    image.incomplete = !planes.complete;
    image.shownFromLayers = fromLayers;
    image.formatName = doc.large() ? kPsbFormatName : kPsdFormatName;
    if (!doc.iccProfile.empty()) {
        image.colorProfileText = colorProfileText(doc.iccProfile);
        // CMYK has been converted with it above; Lab needs none.
        if (h.mode != ColourMode::Cmyk && h.mode != ColourMode::Lab) {
            image.iccProfile.assign(doc.iccProfile.begin(), doc.iccProfile.end());
        }
    }
    keepFrame(image, std::move(frame));
    return true;
}

}  // namespace lumora
