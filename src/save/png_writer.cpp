#include "save/png_writer.h"

#include <bit>
#include <csetjmp>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include <png.h>

#include "core/memory_budget.h"
#include "save/encode_rules.h"
#include "save/save_texts.h"

namespace lumora {

namespace {

// (c * 255 + a / 2) / a, at most 255, for every colour c and alpha 1..254: premultiplied back to
// straight without a division per pixel.
struct Unpremultiply {
    uint8_t value[256][256];
    Unpremultiply() {
        for (unsigned a = 1; a < 256; ++a) {
            for (unsigned c = 0; c < 256; ++c) {
                const unsigned v = (c * 255 + a / 2) / a;
                value[a][c] = static_cast<uint8_t>(v > 255 ? 255 : v);
            }
        }
        for (unsigned c = 0; c < 256; ++c) value[0][c] = 0;
    }
};

void appendPngData(png_structp png, png_bytep data, png_size_t size) {
    auto* file = static_cast<TemporaryFileWriter*>(png_get_io_ptr(png));
    if (!file->write(data, size)) png_error(png, "write failed");
}

void flushNothing(png_structp) {}

// What writePngRows reads, apart from libpng's own state.
struct PngRows {
    const Frame* frame = nullptr;
    const IndexedPicture* indexed = nullptr;  // null: RGBA
    const PngOptions* options = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    png_color* colours = nullptr;  // 256 each
    png_byte* alphas = nullptr;
    uint8_t* row = nullptr;  // one RGBA row
};

// The libpng calls of writePng, apart from its buffers: libpng reports errors by longjmp, which
// must not cross anything with a destructor.
void writePngRows(png_structp png, png_infop info, const PngRows& in) {
    const Frame& frame = *in.frame;
    const auto width = static_cast<png_uint_32>(frame.width);
    const auto height = static_cast<png_uint_32>(frame.height);
    if (in.indexed) {
        png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        int opaqueTail = 0;  // tRNS may leave out the opaque entries at the end
        const int count = static_cast<int>(in.indexed->palette.size());
        for (int i = 0; i < count; ++i) {
            // The palette holds frame pixels (premultiplied blue, green, red, alpha in memory).
            uint8_t rgba[4];
            const uint32_t value = in.indexed->palette[static_cast<size_t>(i)];
            uint8_t bgra[4];
            std::memcpy(bgra, &value, 4);
            straightRgba(bgra, 1, rgba);
            in.colours[i] = {rgba[0], rgba[1], rgba[2]};
            in.alphas[i] = rgba[3];
            opaqueTail = rgba[3] == 255 ? opaqueTail + 1 : 0;
        }
        png_set_PLTE(png, info, in.colours, count);
        if (opaqueTail < count) png_set_tRNS(png, info, in.alphas, count - opaqueTail, nullptr);
    } else {
        png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        if (in.options->subFilterOnly) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    }
    png_set_compression_level(png, in.options->zlibLevel);
    png_write_info(png, info);
    const size_t rowPixels = width;
    for (size_t y = 0; y < height; ++y) {
        if (y % kPngBandRows == 0 && in.cancel && in.cancel->load(std::memory_order_relaxed)) png_error(png, "cancelled");
        if (in.indexed) {
            png_write_row(png, in.indexed->indices.data() + y * rowPixels);
        } else {
            straightRgba(frame.pixels.data() + y * rowPixels * 4, rowPixels, in.row);
            png_write_row(png, in.row);
        }
    }
    png_write_end(png, nullptr);
}

// Which step failed, for the text.
enum class PngFailure { None, Encoding, Memory, Cancelled };

PngFailure encodePng(const Frame& frame, TemporaryFileWriter& file, const PngOptions& options,
                     const std::atomic<bool>* cancel) {
    static_assert(std::endian::native == std::endian::little);
    if (frame.width < 1 || frame.height < 1 ||
        frame.pixels.size() != static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height) * 4)
        return PngFailure::Encoding;
    std::optional<IndexedPicture> indexed;
    std::vector<uint8_t> row;
    try {
        // The index list is one byte per pixel: counted against the memory budget first.
        checkAllocation(AllocationSite::WorkingBuffer, frame.pixels.size() / 4);
        indexed = buildExactPalette(reinterpret_cast<const uint32_t*>(frame.pixels.data()), frame.pixels.size() / 4);
        if (!indexed) allocateWorking(row, static_cast<size_t>(frame.width) * 4);
    } catch (const std::bad_alloc&) {
        return PngFailure::Memory;
    }
    png_color colours[256] = {};
    png_byte alphas[256] = {};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return PngFailure::Memory;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return cancel && cancel->load() ? PngFailure::Cancelled : PngFailure::Encoding;
    }
    png_set_write_fn(png, &file, appendPngData, flushNothing);
    const PngRows rows{&frame, indexed ? &*indexed : nullptr, &options, cancel, colours, alphas, row.data()};
    writePngRows(png, info, rows);
    png_destroy_write_struct(&png, &info);
    return PngFailure::None;
}

}  // namespace

void straightRgba(const uint8_t* bgra, size_t pixelCount, uint8_t* rgba) {
    static const Unpremultiply table;  // 64 K divisions, once
    for (size_t i = 0; i < pixelCount; ++i, bgra += 4, rgba += 4) {
        const unsigned a = bgra[3];
        if (a == 255) {
            rgba[0] = bgra[2];
            rgba[1] = bgra[1];
            rgba[2] = bgra[0];
        } else {
            const uint8_t* row = table.value[a];
            rgba[0] = row[bgra[2]];
            rgba[1] = row[bgra[1]];
            rgba[2] = row[bgra[0]];
        }
        rgba[3] = static_cast<uint8_t>(a);
    }
}

bool writePng(const Frame& frame, TemporaryFileWriter& file, const PngOptions& options,
              const std::atomic<bool>* cancel) {
    return encodePng(frame, file, options, cancel) == PngFailure::None;
}

bool writePngFile(const Frame& frame, const std::wstring& target, const PngOptions& options, std::wstring& error,
                  const std::atomic<bool>* cancel) {
    if (cancel && cancel->load()) {
        error = kCancelled;
        return false;
    }
    // Written beside the target first, then moved over it, so a failure leaves no half file.
    TemporaryFileWriter file;
    if (!file.open(target, error)) {
        // The system's code stays; the words are those of every encoder's output failure.
        const std::wstring prefix = kTextCannotCreateTemporary;
        if (error.rfind(prefix, 0) == 0) error = kTextCannotCreateOutput + error.substr(prefix.size());
        return false;
    }
    switch (encodePng(frame, file, options, cancel)) {
        case PngFailure::None: return file.finish(error);
        case PngFailure::Cancelled: error = kCancelled; return false;  // the writer removes its file
        case PngFailure::Memory: error = kTextOutOfMemory; return false;
        case PngFailure::Encoding: break;
    }
    if (file.writeFailed()) return file.finish(error);  // the write failure's own text
    error = kTextEncodingFailed;
    return false;
}

}  // namespace lumora
