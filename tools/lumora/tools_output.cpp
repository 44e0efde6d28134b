#include "tools_output.h"

#include <string>
#include <vector>

#include "core/file_replace.h"
#include "core/text.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace lumora {

namespace {

// Premultiplied BGRA back to straight RGBA.
std::vector<uint8_t> straightRgba(const Frame& frame) {
    std::vector<uint8_t> out(frame.pixels.size());
    for (size_t i = 0; i + 3 < frame.pixels.size(); i += 4) {
        const unsigned a = frame.pixels[i + 3];
        auto un = [a](unsigned c) -> uint8_t {
            if (a == 0) return 0;
            const unsigned v = (c * 255 + a / 2) / a;
            return static_cast<uint8_t>(v > 255 ? 255 : v);
        };
        out[i + 0] = a == 255 ? frame.pixels[i + 2] : un(frame.pixels[i + 2]);
        out[i + 1] = a == 255 ? frame.pixels[i + 1] : un(frame.pixels[i + 1]);
        out[i + 2] = a == 255 ? frame.pixels[i + 0] : un(frame.pixels[i + 0]);
        out[i + 3] = static_cast<uint8_t>(a);
    }
    return out;
}

void appendToVector(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

bool writeFrameFile(const Frame& frame, const std::wstring& path, std::wstring& error) {
    const std::wstring ext = fileExtension(path);
    const std::vector<uint8_t> rgba = straightRgba(frame);
    std::vector<uint8_t> encoded;
    if (ext == L"pam") {
        const std::string header = "P7\nWIDTH " + std::to_string(frame.width) + "\nHEIGHT " +
                                   std::to_string(frame.height) + "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
        encoded.assign(header.begin(), header.end());
        encoded.insert(encoded.end(), rgba.begin(), rgba.end());
    } else if (ext == L"png") {
        if (!stbi_write_png_to_func(appendToVector, &encoded, frame.width, frame.height, 4, rgba.data(),
                                    frame.width * 4)) {
            error = L"Cannot encode the PNG file";
            return false;
        }
    } else {
        error = L"Unknown output format (use .pam or .png)";
        return false;
    }
    // Written beside the target first, then moved over it, so a failure leaves no half file.
    return writeViaTemporary(path, encoded, error);
}

}  // namespace lumora
