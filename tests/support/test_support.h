// Shared helpers for the tests: temporary folders, running the reference tools that make and
// read fixtures (netpbm, ImageMagick, libjpeg-turbo's tools), and reading PAM files back.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/image_model.h"
#include "core/view_transform.h"

namespace lumora {

// A view transform in a test's messages: its number.
inline std::ostream& operator<<(std::ostream& out, ViewTransform transform) { return out << indexOf(transform); }

}  // namespace lumora

namespace lumora::test {

// A fresh folder under the build folder, removed when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Runs a shell command; returns its exit status (0 on success).
int run(const std::string& command);
// True when a program of that name is on PATH.
bool haveTool(const std::string& name);

std::vector<uint8_t> readBytes(const std::string& path);
// A GIF of `frames` one-pixel frames on a width x height canvas (each composes to a whole canvas).
std::vector<uint8_t> onePixelAnimation(uint16_t width, uint16_t height, int frames);
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);
void writeText(const std::string& path, const std::string& text);

// An RGBA picture with straight alpha, as netpbm's PAM tools and ImageMagick write them.
struct Rgba {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // r, g, b, a
};

// Reads any netpbm file (P1-P7) through `pamtopam`-style parsing of binary PAM made by
// `pamtopam`/`pnmtopam`; the file is converted with netpbm first, so the reader stays tiny.
bool readPamAsRgba(const std::string& path, Rgba& out);
// Converts any file ImageMagick reads into RGBA 8-bit (through a temporary PAM).
bool readWithImageMagick(const std::string& path, Rgba& out);

// Frame pixels (premultiplied BGRA) as straight-alpha RGBA for comparison with a reference.
// Only exact for opaque pixels; transparent ones compare premultiplied.
Rgba frameToRgba(const Frame& frame);
// Each frame's delay in milliseconds, in order.
std::vector<uint32_t> frameDelays(const LoadedImage& image);
// The reference premultiplied the way the decoders do, for exact comparison with a frame.
Rgba premultiplied(const Rgba& picture);

// Every prefix of the bytes either fails cleanly or decodes into a valid frame (checked under
// the sanitizers). Returns the number of prefixes that decoded.
size_t truncationSweep(const DecodeFn& decode, const std::vector<uint8_t>& bytes);

// Folder with committed fixtures (tests/fixtures).
std::string fixturePath(const std::string& name);
// A file made by scripts/make-win-fixtures.sh (folder in LUMORA_FIXTURES).
std::string generatedFixture(const std::string& name);
// A path for the product's wide-string APIs (under Wine: Z:\...).
std::wstring widePath(const std::string& path);

// Binary PAM (P7 or P5/P6 after pamtopam) with maxval 255 into RGBA.
bool parsePam(const std::vector<uint8_t>& data, Rgba& out);

}  // namespace lumora::test
