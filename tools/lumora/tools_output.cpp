#include "tools_output.h"

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <png.h>

#include "core/file_replace.h"
#include "core/text.h"
#include "save/encode_rules.h"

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

// Premultiplied blue, green, red, alpha to straight red, green, blue, alpha.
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

// PAM with straight alpha, converted a band of rows at a time straight into the file.
bool writePam(const Frame& frame, TemporaryFileWriter& file) {
    const std::string header = "P7\nWIDTH " + std::to_string(frame.width) + "\nHEIGHT " +
                               std::to_string(frame.height) + "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    if (!file.write(reinterpret_cast<const uint8_t*>(header.data()), header.size())) return false;
    const size_t rowBytes = static_cast<size_t>(frame.width) * 4;
    const size_t bandRows = std::max<size_t>(1, (size_t{256} << 10) / rowBytes);
    std::vector<uint8_t> band(bandRows * rowBytes);
    const uint8_t* source = frame.pixels.data();
    for (size_t y = 0; y < static_cast<size_t>(frame.height); y += bandRows) {
        const size_t rows = std::min(bandRows, static_cast<size_t>(frame.height) - y);
        straightRgba(source + y * rowBytes, rows * static_cast<size_t>(frame.width), band.data());
        if (!file.write(band.data(), rows * rowBytes)) return false;
    }
    return true;
}

void appendPngData(png_structp png, png_bytep data, png_size_t size) {
    auto* file = static_cast<TemporaryFileWriter*>(png_get_io_ptr(png));
    if (!file->write(data, size)) png_error(png, "write failed");
}

// The libpng calls of writePng, apart from its buffers: libpng reports errors by longjmp, which
// must not cross anything with a destructor.
void writePngRows(png_structp png, png_infop info, const Frame& frame, const IndexedPicture* indexed,
                  png_color* colours, png_byte* alphas, uint8_t* row) {
    const auto width = static_cast<png_uint_32>(frame.width);
    const auto height = static_cast<png_uint_32>(frame.height);
    if (indexed) {
        png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        int opaqueTail = 0;  // tRNS may leave out the opaque entries at the end
        const int count = static_cast<int>(indexed->palette.size());
        for (int i = 0; i < count; ++i) {
            // The palette holds frame pixels (premultiplied blue, green, red, alpha in memory).
            uint8_t rgba[4];
            const uint32_t value = indexed->palette[static_cast<size_t>(i)];
            uint8_t bgra[4];
            std::memcpy(bgra, &value, 4);
            straightRgba(bgra, 1, rgba);
            colours[i] = {rgba[0], rgba[1], rgba[2]};
            alphas[i] = rgba[3];
            opaqueTail = rgba[3] == 255 ? opaqueTail + 1 : 0;
        }
        png_set_PLTE(png, info, colours, count);
        if (opaqueTail < count) png_set_tRNS(png, info, alphas, count - opaqueTail, nullptr);
    } else {
        png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    }
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    const size_t rowPixels = width;
    for (size_t y = 0; y < height; ++y) {
        if (indexed) {
            png_write_row(png, indexed->indices.data() + y * rowPixels);
        } else {
            straightRgba(frame.pixels.data() + y * rowPixels * 4, rowPixels, row);
            png_write_row(png, row);
        }
    }
    png_write_end(png, nullptr);
}

// PNG through libpng at zlib's fastest level: as "Save as" writes it, a picture of at most 256
// colours (alpha included) as 8-bit indices into exactly those colours in order of first
// appearance, any other as 8-bit RGBA with the Sub filter.
bool writePng(const Frame& frame, TemporaryFileWriter& file) {
    static_assert(std::endian::native == std::endian::little);
    const std::optional<IndexedPicture> indexed =
        buildExactPalette(reinterpret_cast<const uint32_t*>(frame.pixels.data()), frame.pixels.size() / 4);
    std::vector<uint8_t> row(indexed ? 0 : static_cast<size_t>(frame.width) * 4);
    png_color colours[256] = {};
    png_byte alphas[256] = {};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &file, appendPngData, nullptr);
    writePngRows(png, info, frame, indexed ? &*indexed : nullptr, colours, alphas, row.data());
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool writeFrameFile(const Frame& frame, const std::wstring& path, std::wstring& error) {
    const std::wstring ext = fileExtension(path);
    if (ext != L"pam" && ext != L"png") {
        error = L"Unknown output format (use .pam or .png)";
        return false;
    }
    // Written beside the target first, then moved over it, so a failure leaves no half file.
    TemporaryFileWriter file;
    if (!file.open(path, error)) return false;
    const bool encoded = ext == L"pam" ? writePam(frame, file) : writePng(frame, file);
    if (!encoded && !file.writeFailed()) {
        error = L"Cannot encode the PNG file";
        return false;  // the writer removes its temporary file
    }
    return file.finish(error);
}

}  // namespace lumora
