#include "tools_output.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/file_replace.h"
#include "core/text.h"
#include "save/png_writer.h"

namespace lumora {

namespace {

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
    const bool encoded = ext == L"pam" ? writePam(frame, file) : writePng(frame, file, kFastPngOptions);
    if (!encoded && !file.writeFailed()) {
        error = L"Cannot encode the PNG file";
        return false;  // the writer removes its temporary file
    }
    return file.finish(error);
}

}  // namespace lumora
