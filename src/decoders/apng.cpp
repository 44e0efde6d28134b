#include "decoders/apng.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "colour/icc_profile.h"
#include "core/byte_reader.h"
#include "core/load_cancel.h"
#include "core/load_context.h"
#include "core/memory_budget.h"
#include "decoders/embedded_profile.h"

#if LUMORA_HAVE_PNG
#include <png.h>
#endif

namespace lumora {

namespace {

constexpr uint8_t kPngSignature[8] = {137, 'P', 'N', 'G', 13, 10, 26, 10};
// A chunk: 4-byte data length, 4-byte type, the data, 4-byte CRC.
constexpr size_t kChunkOverhead = 12;
// Chunk lengths are at most 2^31 - 1 by the PNG rules.
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFF;

// IHDR: the canvas's size and the pixel layout every frame shares.
struct ImageHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t bitDepth = 0;
    uint8_t colourType = 0;
    uint8_t compression = 0;
    uint8_t filter = 0;
    uint8_t interlace = 0;
};

// acTL: how many frames the animation has and how often it plays (0: for ever).
struct AnimationControl {
    uint32_t frameCount = 0;
    uint32_t playCount = 0;
};

enum class Dispose : uint8_t { None = 0, Background = 1, Previous = 2 };
enum class Blend : uint8_t { Source = 0, Over = 1 };

// fcTL (26 bytes): the frame's rectangle on the canvas, its delay as a fraction of a second and
// what happens to the canvas before (blend) and after (dispose) it.
struct FrameControl {
    uint32_t sequence = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t x = 0;
    uint32_t y = 0;
    uint16_t delayNumerator = 0;
    uint16_t delayDenominator = 0;
    uint8_t dispose = 0;
    uint8_t blend = 0;
};
constexpr uint32_t kFrameControlLength = 26;

// One frame as the file holds it: its control chunk and the compressed data of its picture (the
// IDAT chunks for a frame that is the default picture, otherwise the fdAT chunks after their
// sequence numbers).
struct FrameRecord {
    FrameControl control;
    std::vector<ByteView> data;
};

// Everything the chunk walk found.
struct ApngFile {
    ImageHeader header;
    AnimationControl animation;
    bool animated = false;          // acTL before the first IDAT
    std::vector<ByteView> shared;   // PLTE and tRNS chunks, whole, for every frame's stream
    std::vector<ByteView> defaultData;  // the IDAT chunks' data
    bool defaultInAnimation = false;    // the first fcTL comes before IDAT
    std::vector<FrameRecord> frames;
    bool endedEarly = false;  // the bytes end (or a chunk is damaged) before IEND
};

bool isType(const uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

FrameControl readFrameControl(ByteReader in) {
    FrameControl c;
    c.sequence = in.be32();
    c.width = in.be32();
    c.height = in.be32();
    c.x = in.be32();
    c.y = in.be32();
    c.delayNumerator = in.be16();
    c.delayDenominator = in.be16();
    c.dispose = in.u8();
    c.blend = in.u8();
    return c;
}

// Walks the chunks from the signature to IEND (or as far as the bytes go). False when the bytes
// start no PNG with a sound IHDR.
bool walkChunks(ByteView bytes, ApngFile& file) {
    ByteReader in(bytes);
    if (bytes.size() < 8 || std::memcmp(bytes.data(), kPngSignature, 8) != 0) return false;
    size_t at = 8;
    bool seenHeader = false, seenData = false;
    while (true) {
        if (!in.fits(at, 8)) {
            file.endedEarly = true;
            break;
        }
        const uint32_t length = in.be32At(at);
        const uint8_t* type = bytes.data() + at + 4;
        if (length > kMaxChunkLength || !in.fits(at + 8, uint64_t{length} + 4)) {
            file.endedEarly = true;
            break;
        }
        const ByteView data = bytes.subspan(at + 8, length);
        const ByteView whole = bytes.subspan(at, length + kChunkOverhead);
        at += length + kChunkOverhead;
        if (!seenHeader) {
            if (!isType(type, "IHDR") || length != 13) return false;
            ByteReader h(data);
            file.header.width = h.be32();
            file.header.height = h.be32();
            file.header.bitDepth = h.u8();
            file.header.colourType = h.u8();
            file.header.compression = h.u8();
            file.header.filter = h.u8();
            file.header.interlace = h.u8();
            seenHeader = true;
            continue;
        }
        if (isType(type, "IEND")) break;
        if (isType(type, "IDAT")) {
            seenData = true;
            file.defaultData.push_back(data);
            if (file.defaultInAnimation && file.frames.size() == 1) file.frames.front().data.push_back(data);
        } else if (isType(type, "acTL")) {
            if (seenData || file.animated || length != 8) continue;  // only the first, before the data, counts
            ByteReader a(data);
            file.animation.frameCount = a.be32();
            file.animation.playCount = a.be32();
            file.animated = file.animation.frameCount > 0;
        } else if (isType(type, "fcTL")) {
            if (!file.animated) continue;
            // Frames past the count acTL announced are not part of the animation.
            if (file.frames.size() >= file.animation.frameCount || file.frames.size() >= kMaxAnimationFrames) continue;
            if (length < kFrameControlLength) {
                file.endedEarly = true;
                break;
            }
            FrameRecord record;
            record.control = readFrameControl(ByteReader(data));
            if (!seenData && file.frames.empty()) file.defaultInAnimation = true;
            file.frames.push_back(std::move(record));
        } else if (isType(type, "fdAT")) {
            // Data of the latest frame after IDAT; the default picture's frame takes IDAT only.
            if (!seenData || file.frames.empty() || length < 4) continue;
            if (file.defaultInAnimation && file.frames.size() == 1) continue;
            file.frames.back().data.push_back(data.subspan(4));
        } else if (!seenData && (isType(type, "PLTE") || isType(type, "tRNS"))) {
            file.shared.push_back(whole);
        }
    }
    return seenHeader;
}

// The frame's delay in milliseconds from its fraction of a second (a denominator of 0 means
// hundredths), under the animations' rule for short delays.
uint32_t frameDelayMs(const FrameControl& c) {
    const uint64_t denominator = c.delayDenominator == 0 ? 100 : c.delayDenominator;
    return animationDelayMs(static_cast<int64_t>((uint64_t{c.delayNumerator} * 1000 + denominator / 2) / denominator));
}

#if LUMORA_HAVE_PNG

// The PNG stream libpng reads for one frame: the signature, an IHDR with the frame's size, the
// shared chunks, the frame's data as IDAT chunks and IEND, served piece by piece without copying
// the compressed data. CRCs are written as zero and not checked.
class FrameStream {
public:
    FrameStream(const ApngFile& file, uint32_t width, uint32_t height, const std::vector<ByteView>& data) {
        head_.assign(kPngSignature, kPngSignature + 8);
        const uint8_t ihdr[13] = {
            uint8_t(width >> 24), uint8_t(width >> 16), uint8_t(width >> 8), uint8_t(width),
            uint8_t(height >> 24), uint8_t(height >> 16), uint8_t(height >> 8), uint8_t(height),
            file.header.bitDepth, file.header.colourType, file.header.compression, file.header.filter,
            file.header.interlace};
        appendChunkHeader(head_, 13, "IHDR");
        head_.insert(head_.end(), ihdr, ihdr + 13);
        head_.insert(head_.end(), 4, 0);
        dataHeaders_.resize(data.size());
        pieces_.push_back(ByteView(head_));
        for (const ByteView& chunk : file.shared) pieces_.push_back(chunk);
        for (size_t i = 0; i < data.size(); ++i) {
            std::vector<uint8_t> header;
            appendChunkHeader(header, static_cast<uint32_t>(data[i].size()), "IDAT");
            std::copy(header.begin(), header.end(), dataHeaders_[i].begin());
            pieces_.push_back(ByteView(dataHeaders_[i].data(), 8));
            pieces_.push_back(data[i]);
            pieces_.push_back(ByteView(kZeroCrc, 4));
        }
        pieces_.push_back(ByteView(kEnd, sizeof kEnd));
    }

    // Copies up to `count` bytes; returns how many there were.
    size_t read(uint8_t* out, size_t count) {
        size_t done = 0;
        while (done < count && piece_ < pieces_.size()) {
            const ByteView p = pieces_[piece_];
            const size_t n = std::min(count - done, p.size() - offset_);
            if (n > 0) std::memcpy(out + done, p.data() + offset_, n);
            done += n;
            offset_ += n;
            if (offset_ == p.size()) {
                ++piece_;
                offset_ = 0;
            }
        }
        return done;
    }

private:
    static void appendChunkHeader(std::vector<uint8_t>& out, uint32_t length, const char* type) {
        const uint8_t bytes[8] = {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length),
                                  uint8_t(type[0]), uint8_t(type[1]), uint8_t(type[2]), uint8_t(type[3])};
        out.insert(out.end(), bytes, bytes + 8);
    }
    static constexpr uint8_t kZeroCrc[4] = {0, 0, 0, 0};
    static constexpr uint8_t kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0, 0, 0, 0};

    std::vector<uint8_t> head_;
    std::vector<std::array<uint8_t, 8>> dataHeaders_;
    std::vector<ByteView> pieces_;
    size_t piece_ = 0;
    size_t offset_ = 0;
};

void readFromStream(png_structp png, png_bytep out, size_t count) {
    auto* stream = static_cast<FrameStream*>(png_get_io_ptr(png));
    if (stream->read(out, count) != count) png_error(png, "frame data ends early");
}

// libpng reports through these: errors end the frame's decode, warnings are not shown.
void quietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void quietWarning(png_structp, png_const_charp) {}

// Owns libpng's read state and frees it on exit.
struct PngReadStruct {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngReadStruct() {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quietError, quietWarning);
        if (png) info = png_create_info_struct(png);
    }
    ~PngReadStruct() { png_destroy_read_struct(&png, &info, nullptr); }
    PngReadStruct(const PngReadStruct&) = delete;
    PngReadStruct& operator=(const PngReadStruct&) = delete;
};

// Decodes the stream through libpng into width x height straight BGRA pixels, given one row
// pointer per row. Every object whose life spans the setjmp is made before it, so libpng's
// longjmp on an error leaves nothing behind.
bool decodeStream(FrameStream& stream, uint32_t width, uint32_t height, png_bytep* rows) {
    PngReadStruct read;
    if (!read.png || !read.info) return false;
    png_structp png = read.png;
    png_infop info = read.info;
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_set_benign_errors(png, 1);
    png_set_user_limits(png, width, height);
    png_set_read_fn(png, &stream, readFromStream);
    png_read_info(png, info);
    if (png_get_image_width(png, info) != width || png_get_image_height(png, info) != height) return false;
    png_set_expand(png);  // palettes, grey below 8 bits and tRNS to 8-bit channels with alpha
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t{width} * 4) return false;
    png_read_image(png, rows);
    return true;
}

#endif  // LUMORA_HAVE_PNG

// A frame's picture decoded as straight BGRA; false when its data do not decode.
bool decodeFramePicture(const ApngFile& file, uint32_t width, uint32_t height, const std::vector<ByteView>& data,
                        std::vector<uint8_t>& pixels) {
#if LUMORA_HAVE_PNG
    if (data.empty()) return false;
    allocateWorking(pixels, size_t{width} * height * 4);
    std::vector<uint8_t*> rows;
    allocateWorking(rows, height);
    for (uint32_t y = 0; y < height; ++y) rows[y] = pixels.data() + size_t{y} * width * 4;
    FrameStream stream(file, width, height, data);
    return decodeStream(stream, width, height, rows.data());
#else
    (void)file, (void)width, (void)height, (void)data, (void)pixels;
    return false;
#endif
}

// The canvas, premultiplied BGRA, and the frame operations on a rectangle of it.
struct Canvas {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;

    uint8_t* at(uint32_t x, uint32_t y) { return pixels.data() + (size_t{y} * width + x) * 4; }

    void clear(const FrameControl& c) {
        for (uint32_t y = 0; y < c.height; ++y) std::memset(at(c.x, c.y + y), 0, size_t{c.width} * 4);
    }
    void copyOut(const FrameControl& c, std::vector<uint8_t>& saved) {
        for (uint32_t y = 0; y < c.height; ++y) {
            std::memcpy(saved.data() + size_t{y} * c.width * 4, at(c.x, c.y + y), size_t{c.width} * 4);
        }
    }
    void copyIn(const FrameControl& c, const std::vector<uint8_t>& saved) {
        for (uint32_t y = 0; y < c.height; ++y) {
            std::memcpy(at(c.x, c.y + y), saved.data() + size_t{y} * c.width * 4, size_t{c.width} * 4);
        }
    }
    // The frame's premultiplied pixels replace the rectangle (source) or go over it (over).
    void place(const FrameControl& c, const uint8_t* picture, Blend blend) {
        for (uint32_t y = 0; y < c.height; ++y) {
            const uint8_t* src = picture + size_t{y} * c.width * 4;
            uint8_t* dst = at(c.x, c.y + y);
            if (blend == Blend::Source) {
                std::memcpy(dst, src, size_t{c.width} * 4);
                continue;
            }
            for (uint32_t x = 0; x < c.width; ++x, src += 4, dst += 4) {
                const unsigned keep = 255u - src[3];
                if (keep == 0) {
                    std::memcpy(dst, src, 4);
                } else if (keep < 255) {
                    for (int i = 0; i < 4; ++i) dst[i] = static_cast<uint8_t>(src[i] + (dst[i] * keep + 127) / 255);
                }
            }
        }
    }
};

// A frame's rectangle lies inside the canvas and is not empty.
bool fitsCanvas(const FrameControl& c, const ImageHeader& h) {
    return c.width > 0 && c.height > 0 && c.x <= h.width && c.width <= h.width - c.x && c.y <= h.height &&
           c.height <= h.height - c.y && c.dispose <= 2 && c.blend <= 1;
}

// The default picture alone, as one frame.
bool decodeDefaultPicture(const ApngFile& file, LoadedImage& image) {
    const uint32_t w = file.header.width, h = file.header.height;
    Frame frame;
    if (!allocateFrame(frame, static_cast<int32_t>(w), static_cast<int32_t>(h))) return false;
    std::vector<uint8_t> pixels;
    if (!decodeFramePicture(file, w, h, file.defaultData, pixels)) return false;
    frame.pixels = std::move(pixels);
    premultiplyPixels(frame.pixels.data(), frame.pixels.size() / 4);
    keepFrame(image, std::move(frame));
    return true;
}

bool decodeAnimation(const ApngFile& file, LoadedImage& image, FirstFrameFn firstFrame) {
    const ImageHeader& h = file.header;
    const uint64_t canvasBytes = uint64_t{h.width} * h.height * 4;
    const uint32_t framesInFile = static_cast<uint32_t>(file.frames.size());
    Canvas canvas;
    canvas.width = h.width;
    canvas.height = h.height;
    allocateWorking(canvas.pixels, static_cast<size_t>(canvasBytes));
    std::vector<uint8_t> saved, picture;
    const size_t first = image.frames.size();
    uint64_t used = 0;
    for (size_t i = 0; i < file.frames.size(); ++i) {
        throwIfLoadCancelled();
        const FrameControl& c = file.frames[i].control;
        // A frame outside the canvas (or of the default picture's frame, another size than it)
        // is damaged: the animation ends before it.
        const bool isDefault = i == 0 && file.defaultInAnimation;
        if (!fitsCanvas(c, h) || (isDefault && (c.x != 0 || c.y != 0 || c.width != h.width || c.height != h.height))) {
            image.incomplete = image.frames.size() > first;
            break;
        }
        if (used + canvasBytes > kMaxAnimationBytes) break;
        // Beside the frames kept, the frame, the canvas, the saved rectangle and the frame's
        // picture must fit the load's budget, or the animation ends with the frames so far.
        const uint64_t rectBytes = uint64_t{c.width} * c.height * 4;
        if (!roomForFrame(image, canvasBytes * 2 + rectBytes * 2, framesInFile)) break;
        if (!decodeFramePicture(file, c.width, c.height, file.frames[i].data, picture)) {
            image.incomplete = image.frames.size() > first;
            break;
        }
        premultiplyPixels(picture.data(), picture.size() / 4);
        // The first frame's "previous" is the cleared canvas.
        const Dispose dispose = i == 0 && c.dispose == 2 ? Dispose::Background : static_cast<Dispose>(c.dispose);
        if (dispose == Dispose::Previous) {
            allocateWorking(saved, static_cast<size_t>(rectBytes));
            canvas.copyOut(c, saved);
        }
        canvas.place(c, picture.data(), static_cast<Blend>(c.blend));
        Frame frame;
        frame.width = static_cast<int32_t>(h.width);
        frame.height = static_cast<int32_t>(h.height);
        frame.delayMs = frameDelayMs(c);
        checkAllocation(AllocationSite::Frame, canvasBytes);
        frame.pixels = canvas.pixels;
        used += canvasBytes;
        keepFrame(image, std::move(frame));
        if (image.frames.size() == first + 1) {
            image.formatName = kApngFormatName;
            if (firstFrame) firstFrame(image, framesInFile);
        }
        if (dispose == Dispose::Background) canvas.clear(c);
        if (dispose == Dispose::Previous) canvas.copyIn(c, saved);
    }
    // Frames announced but not in the file: a download cut short.
    if (file.endedEarly && image.frames.size() > first) image.incomplete = true;
    return image.frames.size() > first;
}

}  // namespace

ApngScan scanForAnimation(ByteView bytes) {
    ByteReader in(bytes);
    if (bytes.size() < 8) return ApngScan::NeedMore;
    if (std::memcmp(bytes.data(), kPngSignature, 8) != 0) return ApngScan::Still;
    uint64_t at = 8;
    while (in.fits(at, 8)) {
        const uint32_t length = in.be32At(at);
        if (in.idAt(at + 4, "IDAT") || in.idAt(at + 4, "IEND")) return ApngScan::Still;
        if (in.idAt(at + 4, "acTL")) return ApngScan::Animated;
        if (length > kMaxChunkLength) return ApngScan::Still;
        at += uint64_t{length} + kChunkOverhead;
    }
    return ApngScan::NeedMore;
}

bool decodeApng(ByteView bytes, LoadedImage& image, FirstFrameFn firstFrame) {
    ApngFile file;
    if (!walkChunks(bytes, file) || !file.animated) return false;
    const ImageHeader& h = file.header;
    const uint64_t pixels = uint64_t{h.width} * h.height;
    if (pixels == 0 || pixels > kMaxFramePixels || pixels * 4 > kMaxAnimationBytes) return false;

    const size_t first = image.frames.size();
    bool ok = false;
    if (currentLoadContext().maxFrames <= 1 || file.frames.empty()) {
        ok = decodeDefaultPicture(file, image);
    } else {
        ok = decodeAnimation(file, image, firstFrame);
        // Not even the first frame: the default picture, when it lies outside the animation.
        if (!ok && !file.defaultInAnimation) ok = decodeDefaultPicture(file, image);
    }
    if (!ok) return false;
    image.formatName = kApngFormatName;
    image.isAnimation = image.frames.size() - first > 1;
    image.loopCount = file.animation.playCount;
    const std::vector<uint8_t> profile = pngIccProfile(bytes);
    if (!profile.empty()) {
        image.iccProfile = profile;
        image.colorProfileText = colorProfileText(ByteView(profile));
    }
    return true;
}

}  // namespace lumora
