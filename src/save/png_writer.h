// PNG through libpng, the one PNG writer of the program: "Save as", frame extraction, the batch
// conversion and the command-line tool. A picture of at most 256 colours (alpha included) goes
// out as 8-bit indices into exactly those colours in order of first appearance (tRNS for their
// alpha), any other as 8-bit RGBA with straight alpha.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/file_replace.h"
#include "core/image_model.h"

namespace lumora {

// How hard the writer compresses.
struct PngOptions {
    // zlib's level: -1 is zlib's default (6), 1 its fastest.
    int zlibLevel = -1;
    // RGBA rows with the Sub filter only (cheap to choose, a little larger); otherwise libpng's
    // adaptive choice of filter per row.
    bool subFilterOnly = false;
};
// "Save as" and frame extraction: zlib's default level, libpng's adaptive filters.
inline constexpr PngOptions kSavePngOptions{-1, false};
// The batch conversion and the command-line tool: many files, speed first (zlib level 1, Sub).
inline constexpr PngOptions kFastPngOptions{1, true};

// Rows written between two looks at the cancel flag.
inline constexpr size_t kPngBandRows = 64;

// Premultiplied blue, green, red, alpha to straight red, green, blue, alpha.
void straightRgba(const uint8_t* bgra, size_t pixelCount, uint8_t* rgba);

// Streams the frame as PNG into `file`. False when libpng fails, the file cannot be written,
// a working buffer does not fit the memory budget, or `cancel` was set (looked at every
// kPngBandRows rows).
bool writePng(const Frame& frame, TemporaryFileWriter& file, const PngOptions& options,
              const std::atomic<bool>* cancel = nullptr);

// The frame as a PNG file at `target`, through its temporary file. On false the target is as it
// was, no temporary file is left and `error` says why: "Cannot create the output file (0x...)",
// the write failure's text, "Encoding failed", or "Cancelled" when `cancel` stopped it.
bool writePngFile(const Frame& frame, const std::wstring& target, const PngOptions& options, std::wstring& error,
                  const std::atomic<bool>* cancel = nullptr);

}  // namespace lumora
