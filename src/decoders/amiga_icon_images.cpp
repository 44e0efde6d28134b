/*
 * Decodes the newer kinds of Amiga icon imagery into frames. NewIcons text lines are expanded into
 * single bits, from which first the palette and then the pixels are taken. An ICON form is walked
 * chunk by chunk: its FACE chunk gives the size that later image chunks depend on, ARGB pictures
 * become frames at once, and GlowIcons pictures are kept as indices and palette until
 * glowIconToFrame paints them, so that one image can borrow another's palette. PNG icons are split
 * into their separate PNG files, which a callback decodes, while the icon's attributes are read
 * from a chunk of the first.
 */
#include "decoders/amiga_icon_images.h"

#include "core/memory_budget.h"

#include <algorithm>
#include <string>

#include <zlib.h>

#include "decoders/amiga_icon.h"
#include "core/byte_reader.h"
#include "core/pixels.h"

namespace lumora {

namespace {

using Palette = std::vector<std::array<uint8_t, 3>>;

// ---- NewIcons ----

// Appends the bits of one NewIcons line from `start` on, up to `cap` bits in `bits` (one bit per
// element); returns how many bits the whole line stands for.
uint64_t appendLineBits(const std::string& line, size_t start, std::vector<uint8_t>& bits, size_t cap) {
    // Counts all bits of the line, even those beyond cap that are not stored. Callers divide this
    // total to learn how many whole entries the line provides.
    uint64_t total = 0;
    for (size_t i = start; i < line.size(); ++i) {
        const uint8_t x = static_cast<uint8_t>(line[i]);
        if (x < 0x20) continue;
        if (x <= 0xD0) {
            // Two character ranges make up the 7-bit values: 0x41 gives 0x21 (33), and 0xA1 gives
            // 0x50 (80).
            const unsigned value = x < 0xA0 ? x - 0x20u : x - 0x51u;
            for (int b = 6; b >= 0 && bits.size() < cap; --b) bits.push_back(static_cast<uint8_t>((value >> b) & 1));
            total += 7;
        } else {
            // Bytes above 0xD0 are runs of zero bits, seven for each step: 0xD3 stands for 21
            // zeros.
            const size_t zeros = static_cast<size_t>(x - 0xD0) * 7;
            // The inner min keeps the room left at 0, rather than wrapping, when bits already
            // holds cap or more.
            bits.insert(bits.end(), std::min(zeros, cap - std::min(cap, bits.size())), 0);
            total += zeros;
        }
    }
    return total;
}

// Reads the highest bit first, so 1, 0, 1 gives 5. There is no bounds test: callers must ask only
// for bits that were stored, which they ensure by working out their counts from the line totals.
unsigned takeBits(const std::vector<uint8_t>& bits, size_t& pos, int count) {
    unsigned value = 0;
    for (int i = 0; i < count; ++i) value = (value << 1) | bits[pos++];
    return value;
}

// ---- GlowIcons run-length data ----

// An MSB-first bit stream over bytes.
struct BitReader {
    const uint8_t* data;
    uint64_t bitCount;
    uint64_t pos = 0;
    // Cannot wrap, because read stops at bitCount and so pos never passes it.
    uint64_t remaining() const { return bitCount - pos; }
    // Up to `width` bits; a value cut short by the end is made of the bits that remain.
    unsigned read(int width) {
        unsigned value = 0;
        for (int i = 0; i < width && pos < bitCount; ++i, ++pos) {
            value = (value << 1) | ((data[pos >> 3] >> (7 - (pos & 7))) & 1);
        }
        return value;
    }
};

// An 8-bit control k is followed by values of `width` bits, with no alignment to bytes in between.
// k = 2 means three separate values, k = 254 means one value repeated 257 - 254 = 3 times, and 128
// is skipped. maxValues limits the whole of out, so a run that is too long is cut.
void runLengthDecode(const uint8_t* data, size_t size, int width, size_t maxValues, std::vector<uint8_t>& out) {
    BitReader in{data, static_cast<uint64_t>(size) * 8};
    while (in.remaining() >= 8 && out.size() < maxValues) {
        const unsigned k = in.read(8);
        if (k == 128) continue;
        // A value the data cuts short is made of the bits that remain, none at all giving 0:
        // a run begun before the end is produced whole.
        if (k > 128) {
            const uint8_t value = static_cast<uint8_t>(in.read(width));
            const size_t count = std::min<size_t>(257 - k, maxValues - out.size());
            out.insert(out.end(), count, value);
        } else {
            for (unsigned i = 0; i <= k && out.size() < maxValues; ++i) {
                out.push_back(static_cast<uint8_t>(in.read(width)));
            }
        }
    }
}

// Refuses an image on its header alone, before glow is touched. Pixel data that ends early is
// still accepted and leaves fewer indices than pixels, which glowIconToFrame fills in.
bool decodeGlowIconImage(const ByteReader& file, size_t start, size_t length, int width, int height, GlowIconImage& glow) {
    if (file.remaining(start) < 10) return false;
    const uint8_t* header = file.data() + start;
    const size_t colours = static_cast<size_t>(header[1]) + 1;
    const uint8_t flags = header[2];
    const int bitsPerPixel = header[5];
    // Stored as one less than the real count, like the number of colours above.
    const size_t imageSize = static_cast<size_t>(readBe16(header + 6)) + 1;
    const size_t paletteField = readBe16(header + 8);
    // The caller has already cut length to the file, so this also proves that the image data lies
    // inside it. Testing for 10 first keeps the subtraction from wrapping.
    if (length < 10 || length - 10 < imageSize || bitsPerPixel < 1 || bitsPerPixel > 8) return false;

    const size_t pixelCount = static_cast<size_t>(width) * height;
    const uint8_t* imageData = header + 10;
    if (header[3] == 1) {
        runLengthDecode(imageData, imageSize, bitsPerPixel, pixelCount, glow.indices);
    } else if (imageSize < pixelCount) {
        // Fewer bytes than pixels means packed indices that run on across rows: 46 x 46 pixels at
        // 5 bits need 10580 bits, or 1323 bytes instead of 2116. With enough bytes, the branch
        // below takes one per pixel.
        BitReader in{imageData, static_cast<uint64_t>(imageSize) * 8};
        while (in.remaining() >= static_cast<uint64_t>(bitsPerPixel) && glow.indices.size() < pixelCount) {
            glow.indices.push_back(static_cast<uint8_t>(in.read(bitsPerPixel)));
        }
    } else {
        glow.indices.assign(imageData, imageData + pixelCount);
    }

    const size_t paletteStart = start + 10 + imageSize;
    if ((flags & 2) && length - 10 - imageSize >= paletteField) {
        // The field is one less than the byte count, so 95 means 96 bytes, or 32 colours when they
        // are stored raw. The end of the file limits the read.
        const size_t available = std::min(paletteField + 1, file.remaining(paletteStart));
        const uint8_t* paletteData = file.data() + paletteStart;
        std::vector<uint8_t> values;
        if (header[4] == 1) runLengthDecode(paletteData, available, 8, colours * 3, values);
        else values.assign(paletteData, paletteData + available);
        // Takes whole colours only, and no more than the 256 a one-byte index can reach.
        for (size_t i = 0; i + 3 <= values.size() && glow.palette.size() < 256; i += 3) {
            glow.palette.push_back({values[i], values[i + 1], values[i + 2]});
        }
    }
    // Kept even when transparency is off, because glowIconToFrame also uses it for missing pixels.
    glow.transparentIndex = header[0];
    glow.transparentUsed = (flags & 1) != 0;
    return true;
}

// The first offset into the chunk where a zlib stream inflates to the whole picture wins.
bool decodeArgbImage(const uint8_t* data, size_t length, int width, int height, Frame& frame) {
    if (!allocateIconFrame(frame, width, height)) return false;
    const size_t pixelBytes = static_cast<size_t>(width) * height * 4;
    std::vector<uint8_t> buffer;
    // The extra 64 bytes let a stream slightly longer than the picture still finish normally.
    allocateWorking(buffer, pixelBytes + 64);
    static constexpr size_t kOffsets[] = {10, 0, 4, 8, 12, 6, 2};
    for (size_t offset : kOffsets) {
        if (length < offset + 2) continue;
        const uint8_t* stream = data + offset;
        // A cheap test for a zlib header before inflating: the low four bits must be 8 (deflate)
        // and the first two bytes, as one number, a multiple of 31, as in 0x789C = 31 * 996.
        if ((stream[0] & 0x0F) != 8 || readBe16(stream) % 31 != 0) continue;
        // uncompress reads the capacity from this variable and writes the produced size back, so
        // it must be set again for every offset.
        uLongf produced = static_cast<uLongf>(buffer.size());
        const int result = uncompress(buffer.data(), &produced, stream, static_cast<uLong>(length - offset));
        const bool filled = result == Z_BUF_ERROR;  // the buffer is full; the rest of the stream is not needed
        if (!filled && (result != Z_OK || produced < pixelBytes)) continue;
        uint8_t* out = frame.pixels.data();
        for (size_t i = 0; i < pixelBytes; i += 4) {
            const unsigned a = buffer[i];
            // The source order is alpha, red, green, blue; the frame takes blue, green, red,
            // alpha, with the colours multiplied by alpha. Adding 127 rounds to nearest: 201 at
            // alpha 128 gives 25855 / 255 = 101.
            out[i + 0] = static_cast<uint8_t>((buffer[i + 3] * a + 127) / 255);
            out[i + 1] = static_cast<uint8_t>((buffer[i + 2] * a + 127) / 255);
            out[i + 2] = static_cast<uint8_t>((buffer[i + 1] * a + 127) / 255);
            out[i + 3] = static_cast<uint8_t>(a);
        }
        return true;
    }
    return false;
}

// ---- OS 4 PNG icons ----

constexpr uint32_t kTagFirst = 0x80001001;
constexpr uint32_t kTagLast = 0x8000100F;
constexpr uint32_t kTagStackSize = 0x80001009;
constexpr uint32_t kTagIconType = 0x8000100F;
constexpr uint32_t kTagDefaultTool = 0x8000100A;
constexpr uint32_t kTagToolType = 0x8000100B;
// Its text is not kept, but the string has to be read to find where the next tag starts.
constexpr uint32_t kTagSkippedString = 0x80001008;

struct IconAttributes {
    uint32_t iconType = 0;
    uint32_t stackSize = 0;
    std::string defaultTool;
    std::vector<std::string> toolTypes;
};

// The data is a list of 4-byte tags, each followed by a zero-terminated string or a 4-byte value,
// without padding. A tag outside the known range ends the list, since the size of what follows it
// cannot be told.
void readIconAttributes(const ByteReader& file, size_t dataStart, uint64_t dataLength, IconAttributes& attributes) {
    const uint64_t chunkEnd = std::min<uint64_t>(dataStart + dataLength, file.size());
    uint64_t pos = dataStart;
    // Asking for 8 bytes ensures that a tag and a numeric value are both complete.
    while (pos + 4 <= file.size() && pos + 8 <= chunkEnd) {
        const uint32_t tag = file.be32At(pos);
        pos += 4;
        if (tag < kTagFirst || tag > kTagLast) break;
        if (tag == kTagDefaultTool || tag == kTagToolType || tag == kTagSkippedString) {
            std::string text;
            while (pos < chunkEnd && file.data()[pos] != 0) text.push_back(static_cast<char>(file.data()[pos++]));
            if (pos < chunkEnd) ++pos;  // the terminating zero
            // A repeated default tool replaces the earlier one, while tool types add up in file
            // order.
            if (tag == kTagDefaultTool) attributes.defaultTool = text;
            else if (tag == kTagToolType) attributes.toolTypes.push_back(text);
        } else {
            const uint32_t value = file.be32At(pos);
            pos += 4;
            if (tag == kTagStackSize) attributes.stackSize = value;
            else if (tag == kTagIconType) attributes.iconType = value;
        }
    }
}

}  // namespace

bool decodeNewIconsImage(const std::vector<std::string>& lines, Frame& frame) {
    if (lines.size() < 2 || lines[0].size() < 5) return false;
    // The conversion to uint8_t keeps characters above 0x7F from becoming negative.
    const auto header = [&](size_t i) { return static_cast<int>(static_cast<uint8_t>(lines[0][i])); };
    const bool transparentZero = lines[0][0] == 'B';
    const int width = header(1) - 0x21;
    const int height = header(2) - 0x21;
    // Two base-64 digits, counted from '!' as 0: "!)" is 8 colours and "%!" is 4 * 64 = 256.
    const int colours = (header(3) - 0x21) * 64 + (header(4) - 0x21);
    if (width < 1 || height < 1 || colours < 1 || colours > 256) return false;
    if (!allocateIconFrame(frame, width, height)) return false;
    // The smallest width that can number all colours, but at least 1: 5 colours take 3 bits, 256
    // take 8.
    int bitsPerPixel = 1;
    while ((1 << bitsPerPixel) < colours) ++bitsPerPixel;

    // The palette: 24 bits per colour from the first line on, over as many lines as it needs.
    const size_t paletteBits = static_cast<size_t>(colours) * 24;
    std::vector<uint8_t> bits;
    uint64_t total = appendLineBits(lines[0], 5, bits, paletteBits);
    size_t next = 1;
    while (total < paletteBits && next < lines.size()) total += appendLineBits(lines[next++], 0, bits, paletteBits);
    // A palette that ends early gets only its complete entries, so 100 bits give 4 colours. This
    // also keeps takeBits within the stored bits.
    std::vector<std::array<uint8_t, 3>> palette(std::min<size_t>(colours, total / 24));
    size_t bit = 0;
    for (auto& entry : palette) {
        for (uint8_t& c : entry) c = static_cast<uint8_t>(takeBits(bits, bit, 8));
    }

    // The pixels: each line on its own, its leftover bits dropped; missing pixels are index 0.
    const size_t pixelCount = static_cast<size_t>(width) * height;
    std::vector<uint8_t> indices(pixelCount, 0);
    size_t filled = 0;
    for (size_t i = next; i < lines.size() && filled < pixelCount; ++i) {
        bits.clear();
        const size_t wanted = (pixelCount - filled) * static_cast<size_t>(bitsPerPixel);
        const uint64_t lineBits = appendLineBits(lines[i], 0, bits, wanted);
        // Whole pixels only: a line of 21 bits at 4 bits per pixel gives 5 pixels and drops one
        // bit. The second limit stops the last line from writing past indices.
        const size_t count = static_cast<size_t>(std::min<uint64_t>(lineBits / bitsPerPixel, pixelCount - filled));
        bit = 0;
        for (size_t n = 0; n < count; ++n) indices[filled++] = static_cast<uint8_t>(takeBits(bits, bit, bitsPerPixel));
    }

    static constexpr uint8_t kBlack[3] = {0, 0, 0};
    uint8_t* out = frame.pixels.data();
    for (size_t i = 0; i < pixelCount; ++i, out += 4) {
        const uint8_t index = indices[i];
        // Index 0 is see-through only when the header starts with 'B'; such pixels are left as
        // allocated.
        if (transparentZero && index == 0) continue;
        const uint8_t* rgb = index < palette.size() ? palette[index].data() : kBlack;
        putPixel(out, rgb[0], rgb[1], rgb[2], 255);
    }
    return true;
}

IconForm readIconForm(ByteView bytes, size_t formOffset) {
    const ByteReader file(bytes);
    IconForm form;
    // The stored size does not count the 8 bytes of the FORM id and the size itself. The 64-bit
    // sum cannot wrap before it is limited to the file.
    const uint64_t limit = std::min<uint64_t>(static_cast<uint64_t>(formOffset) + file.be32At(formOffset + 4) + 8, file.size());
    for (uint64_t pos = static_cast<uint64_t>(formOffset) + 12; pos + 8 <= limit;) {
        const size_t start = static_cast<size_t>(pos) + 8;
        const size_t length = static_cast<size_t>(std::min<uint64_t>(file.be32At(pos + 4), file.size() - start));
        if (file.idAt(pos, "FACE")) {
            // Sizes are stored less one, so 45 means 46. A face width of 0 therefore means that no
            // FACE chunk has been seen, and image chunks before it are passed over.
            form.faceWidth = file.u8At(start) + 1;
            form.faceHeight = file.u8At(start + 1) + 1;
        } else if (file.idAt(pos, "IMAG") && form.faceWidth > 0) {
            GlowIconImage glow;
            if (decodeGlowIconImage(file, start, length, form.faceWidth, form.faceHeight, glow)) {
                form.glowIcons.push_back(std::move(glow));
            }
        } else if (file.idAt(pos, "ARGB") && form.faceWidth > 0) {
            Frame frame;
            if (decodeArgbImage(file.data() + start, length, form.faceWidth, form.faceHeight, frame)) {
                form.argbFrames.push_back(std::move(frame));
            }
        }
        // Chunks are padded to an even length: 5 data bytes advance by 8 + 5 + 1 = 14. Unknown and
        // undecodable chunks are stepped over in the same way.
        pos += 8 + length + (length & 1);
    }
    return form;
}

bool glowIconToFrame(const GlowIconImage& glow, int faceWidth, int faceHeight,
                     const std::vector<std::array<uint8_t, 3>>& fallbackPalette, Frame& frame) {
    if (!allocateIconFrame(frame, faceWidth, faceHeight)) return false;
    const Palette& palette = glow.palette.empty() ? fallbackPalette : glow.palette;
    static constexpr uint8_t kBlack[3] = {0, 0, 0};
    const size_t pixelCount = static_cast<size_t>(faceWidth) * faceHeight;
    uint8_t* out = frame.pixels.data();
    for (size_t i = 0; i < pixelCount; ++i, out += 4) {
        // Pixels missing from the data count as the transparent index: left unpainted when
        // transparency is on, otherwise painted in that entry's colour.
        const uint8_t index = i < glow.indices.size() ? glow.indices[i] : glow.transparentIndex;
        if (glow.transparentUsed && index == glow.transparentIndex) continue;
        const uint8_t* rgb = index < palette.size() ? palette[index].data() : kBlack;
        putPixel(out, rgb[0], rgb[1], rgb[2], 255);
    }
    return true;
}

bool decodeOs4PngIcon(ByteView bytes, LoadedImage& image, const EmbeddedDecodeFn& decodeEmbeddedImage) {
    static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    const ByteReader file(bytes);

    // At most two PNG files back to back; the attributes come from the first one's icOn chunk.
    struct Span { size_t start, end; };
    std::vector<Span> pngs;
    IconAttributes attributes;
    bool attributesRead = false;
    size_t offset = 0;
    // A second PNG counts only if its signature starts exactly where the first one ended.
    while (pngs.size() < 2 && file.remaining(offset) >= 8 && std::memcmp(file.data() + offset, kSignature, 8) == 0) {
        uint64_t end = offset + 8;
        // 20 bytes are the signature plus the smallest possible chunk; with fewer, the span is
        // just the signature.
        if (file.remaining(offset) >= 20) {
            for (uint64_t chunk = offset + 8;;) {
                const uint64_t length = file.be32At(chunk);
                // A chunk is its data plus 12 bytes: length, type and checksum, 4 each.
                const uint64_t next = chunk + 12 + length;
                end = std::min<uint64_t>(next, file.size());
                if (pngs.empty() && !attributesRead && file.idAt(chunk + 4, "icOn") && length >= 8) {
                    readIconAttributes(file, static_cast<size_t>(chunk + 8), length, attributes);
                    attributesRead = true;
                }
                // Stops after IEND or when no further chunk can fit. By then end already lies
                // behind the current chunk, limited to the file size.
                if (file.idAt(chunk + 4, "IEND") || next + 12 > file.size()) break;
                chunk = next;
            }
        }
        pngs.push_back({offset, static_cast<size_t>(end)});
        offset = static_cast<size_t>(end);
    }

    if (!decodeEmbeddedImage) return false;
    std::vector<Frame> frames;
    for (const Span& png : pngs) {
        Frame frame;
        // A PNG that does not decode is left out, and the other one can still be shown.
        if (decodeEmbeddedImage(file.data() + png.start, png.end - png.start, frame)) {
            frame.delayMs = 100;
            frames.push_back(std::move(frame));
        }
    }
    if (frames.empty()) return false;

    for (Frame& frame : frames) image.frames.push_back(std::move(frame));
    image.formatName = L"Amiga icon (OS 4 PNG)";
    auto& lines = image.metadataLines;
    // Without an icOn chunk the type is still 0, which is shown as "?".
    lines.push_back(std::wstring(L"Icon type = ") + iconTypeName(attributes.iconType));
    if (!attributes.defaultTool.empty()) lines.push_back(L"Default tool = " + widenLatin1(attributes.defaultTool));
    if (attributes.stackSize != 0) lines.push_back(L"Stack size = " + std::to_wstring(attributes.stackSize));
    for (const std::string& t : attributes.toolTypes) lines.push_back(L"Tool type = " + widenLatin1(t));
    return true;
}

}  // namespace lumora
