#include "load/png_passes.h"

#if LUMORA_HAVE_PNG
#include <png.h>
#endif

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <exception>
#include <new>

#include "core/byte_reader.h"
#include "core/load_cancel.h"
#include "core/memory_budget.h"

namespace lumora {

namespace {

// The header as the file lays it out: the 8-byte signature, then the IHDR chunk's length, type,
// width, height, bit depth, colour type, compression, filter and interlace method.
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr size_t kIhdrLengthAt = 8, kIhdrTypeAt = 12, kIhdrWidthAt = 16, kIhdrHeightAt = 20, kIhdrInterlaceAt = 28;
constexpr size_t kIhdrEnd = kPngLayoutBytes;  // after the chunk's CRC

}  // namespace

bool readPngLayout(ByteView bytes, PngLayout& layout) {
    const ByteReader in(bytes);
    if (!in.fits(0, kIhdrEnd) || std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) != 0) return false;
    if (in.be32At(kIhdrLengthAt) != 13 || !in.idAt(kIhdrTypeAt, "IHDR")) return false;
    const uint32_t width = in.be32At(kIhdrWidthAt), height = in.be32At(kIhdrHeightAt);
    if (width < 1 || height < 1 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return false;
    layout.width = static_cast<int32_t>(width);
    layout.height = static_cast<int32_t>(height);
    layout.interlaced = in.u8At(kIhdrInterlaceAt) == 1;
    return true;
}

std::vector<uint8_t> pngHeaderChunks(ByteView bytes) {
    // Each chunk: its data's length, its type, the data, a CRC.
    static constexpr uint8_t kIend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    const ByteReader in(bytes);
    PngLayout layout;
    if (!readPngLayout(bytes, layout)) return {};
    uint64_t at = sizeof kPngSignature;
    while (in.fits(at, 8) && !in.idAt(at + 4, "IDAT")) at += 12 + uint64_t{in.be32At(at)};
    if (!in.fits(at, 8)) return {};
    std::vector<uint8_t> head(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(at));
    head.insert(head.end(), kIend, kIend + sizeof kIend);
    return head;
}

#if LUMORA_HAVE_PNG
namespace {

// libpng is given the file in pieces of this size; the reading stops between two once its goal
// is reached (the first pass, for one), so little more than the data it needs is decoded.
constexpr size_t kFeedBytes = 32 * 1024;
// The widest row accepted: beyond it a picture cannot fit the frame limit with more than a few
// rows anyway, and libpng's row buffers stay small.
constexpr uint32_t kMaxPngWidth = 1u << 20;
// Ancillary chunks (profiles, text) libpng keeps in memory are at most this large.
constexpr size_t kMaxChunkBytes = 16 * 1024 * 1024;

enum class Goal { FirstPass, WholePicture };

// One progressive reading: libpng's structures, what the callbacks found and where the rows go.
struct PngReading {
    Goal goal = Goal::FirstPass;
    png_structp png = nullptr;
    png_infop info = nullptr;
    Frame* frame = nullptr;
    const PngRowConsumer* consumer = nullptr;  // instead of the frame: rows handed on
    std::vector<uint8_t> row;                  // the consumer's row, premultiplied
    int32_t width = 0;   // of the picture
    int32_t height = 0;
    int32_t rowsDone = 0;  // frame rows written, from the top
    bool reached = false;  // the goal: the first pass complete, or the picture's end
    bool refused = false;  // a callback found something it cannot take; the reading stops
    std::exception_ptr error;  // what a callback caught (out of memory), rethrown afterwards

    ~PngReading() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

PngReading& readingOf(png_structp png) { return *static_cast<PngReading*>(png_get_progressive_ptr(png)); }

void onPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void onPngWarning(png_structp, png_const_charp) {}

// The frame for the rows, sized for the goal; false (with any exception kept) when it cannot be.
bool prepareFrame(PngReading& r) noexcept {
    try {
        const int32_t w = r.goal == Goal::FirstPass ? pngFirstPassSide(r.width) : r.width;
        const int32_t h = r.goal == Goal::FirstPass ? pngFirstPassSide(r.height) : r.height;
        // libpng's own row buffers (a row and the one before it, 16-bit samples at most).
        checkAllocation(AllocationSite::WorkingBuffer, static_cast<uint64_t>(r.width) * 16);
        if (r.consumer) {
            allocateWorking(r.row, static_cast<size_t>(r.width) * 4);
            return r.consumer->begin(r.width, r.height);
        }
        return allocateFrame(*r.frame, w, h);
    } catch (...) {
        r.error = std::current_exception();
        return false;
    }
}

void onPngInfo(png_structp png, png_infop info) {
    PngReading& r = readingOf(png);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colourType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colourType, &interlace, nullptr, nullptr);
    const bool interlaced = interlace != PNG_INTERLACE_NONE;
    r.width = static_cast<int32_t>(width);
    r.height = static_cast<int32_t>(height);
    if (interlaced != (r.goal == Goal::FirstPass) || !prepareFrame(r)) {
        r.refused = true;
        png_error(png, "refused");
    }
    // Eight-bit blue, green, red and alpha whatever the file stores.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * 4) {
        r.refused = true;
        png_error(png, "refused");
    }
}

// Without libpng's interlace handling each row comes as its pass holds it: the first pass's rows
// are pngFirstPassSide(width) pixels wide.
void onPngRow(png_structp png, png_bytep row, png_uint_32 rowNumber, int pass) {
    PngReading& r = readingOf(png);
    if (!row || r.reached) return;
    if (r.consumer) {
        // Rows come in order from the top without interlacing.
        if (rowNumber != static_cast<png_uint_32>(r.rowsDone) || r.rowsDone >= r.height) return;
        std::memcpy(r.row.data(), row, r.row.size());
        premultiplyPixels(r.row.data(), r.row.size() / 4);
        r.consumer->row(r.row.data());
        ++r.rowsDone;
        return;
    }
    Frame& f = *r.frame;
    if (r.goal == Goal::FirstPass && pass != 0) {
        r.reached = r.rowsDone == f.height;
        return;
    }
    if (rowNumber >= static_cast<png_uint_32>(f.height)) return;
    std::memcpy(f.pixels.data() + static_cast<size_t>(rowNumber) * f.width * 4, row, static_cast<size_t>(f.width) * 4);
    r.rowsDone = std::max(r.rowsDone, static_cast<int32_t>(rowNumber) + 1);
    if (r.goal == Goal::FirstPass && r.rowsDone == f.height) r.reached = true;
}

void onPngEnd(png_structp png, png_infop) {
    PngReading& r = readingOf(png);
    r.reached = r.rowsDone == (r.consumer ? r.height : r.frame->height);
}

// Hands libpng one piece of the file; false when it stopped on an error (its own or a refusal).
bool feed(PngReading& r, const uint8_t* data, size_t size) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_process_data(r.png, r.info, const_cast<png_bytep>(data), size);
    return true;
}

// libpng's structures for a progressive read into `r`, with the reading's limits and callbacks.
bool startReading(PngReading& r) {
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onPngError, onPngWarning);
    if (!r.png) return false;
    r.info = png_create_info_struct(r.png);
    if (!r.info) return false;
    png_set_user_limits(r.png, kMaxPngWidth, 0x7FFFFFFF);
    png_set_chunk_malloc_max(r.png, kMaxChunkBytes);
    png_set_progressive_read_fn(r.png, &r, onPngInfo, onPngRow, onPngEnd);
    return true;
}

// Reads the file towards the goal into `frame`, its rows premultiplied; `done` hears of bands.
bool readProgressively(ByteView bytes, Goal goal, Frame& frame, int32_t bandRows, const PngRowsSink& done) {
    PngLayout layout;
    if (!readPngLayout(bytes, layout) || layout.interlaced != (goal == Goal::FirstPass)) return false;
    if (static_cast<uint32_t>(layout.width) > kMaxPngWidth) return false;
    PngReading r;
    r.goal = goal;
    r.frame = &frame;
    if (!startReading(r)) return false;

    int32_t told = 0;  // rows premultiplied and handed on
    const auto premultiplyUpTo = [&](int32_t rows) {
        premultiplyPixels(frame.pixels.data() + static_cast<size_t>(told) * frame.width * 4,
                          static_cast<size_t>(rows - told) * frame.width);
        told = rows;
    };
    for (size_t at = 0; at < bytes.size() && !r.reached; at += kFeedBytes) {
        const bool fed = feed(r, bytes.data() + at, std::min(kFeedBytes, bytes.size() - at));
        if (r.error) std::rethrow_exception(r.error);
        if (!fed) return false;
        if (goal == Goal::WholePicture && !r.reached && r.rowsDone - told >= std::max(bandRows, 1)) {
            premultiplyUpTo(r.rowsDone);
            if (done) done(frame, told);
            throwIfLoadCancelled();
        }
    }
    if (!r.reached) return false;
    premultiplyUpTo(frame.height);
    return true;
}

}  // namespace

bool decodePngFirstPass(ByteView bytes, Frame& pass) {
    Frame frame;
    if (!readProgressively(bytes, Goal::FirstPass, frame, 0, {})) return false;
    pass = std::move(frame);
    return true;
}

bool decodePngRows(ByteView bytes, Frame& frame, int32_t bandRows, const PngRowsSink& rows) {
    Frame whole;
    if (!readProgressively(bytes, Goal::WholePicture, whole, bandRows, rows)) return false;
    frame = std::move(whole);
    return true;
}

bool streamPngRows(ByteView bytes, const PngRowConsumer& consumer) {
    PngLayout layout;
    if (!consumer.begin || !consumer.row || !readPngLayout(bytes, layout) || layout.interlaced) return false;
    if (static_cast<uint32_t>(layout.width) > kMaxPngWidth) return false;
    PngReading r;
    r.goal = Goal::WholePicture;
    r.consumer = &consumer;
    if (!startReading(r)) return false;
    for (size_t at = 0; at < bytes.size() && !r.reached; at += kFeedBytes) {
        const bool fed = feed(r, bytes.data() + at, std::min(kFeedBytes, bytes.size() - at));
        if (r.error) std::rethrow_exception(r.error);
        if (!fed) return false;
        if ((at / kFeedBytes) % 32 == 31) throwIfLoadCancelled();
    }
    return r.reached;
}

#else

// Built without libpng: no PNG is read progressively.
bool decodePngFirstPass(ByteView, Frame&) { return false; }
bool decodePngRows(ByteView, Frame&, int32_t, const PngRowsSink&) { return false; }
bool streamPngRows(ByteView, const PngRowConsumer&) { return false; }

#endif

}  // namespace lumora
