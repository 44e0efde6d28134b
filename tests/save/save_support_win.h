// Reading back what the save paths wrote, with the platform decoder, and small file helpers for
// the save-path tests under Wine.
#pragma once

#include <windows.h>
#include <wincodec.h>

#include <string>
#include <vector>

#include "core/handles_win.h"
#include "load/dispatcher.h"
#include "load/wic_win.h"
#include "test_support.h"

namespace lumora::test {

struct DecodedFrame {
    UINT width = 0, height = 0;
    GUID pixelFormat{};
    std::vector<WICColor> palette;  // empty when the frame has none
    double dpiX = 0, dpiY = 0;
};

struct DecodedFile {
    bool opened = false;
    GUID container{};
    std::vector<DecodedFrame> frames;
};

inline DecodedFile decodeFile(const std::string& path) {
    DecodedFile file;
    IWICImagingFactory* factory = wicFactory();
    ComPtr<IWICBitmapDecoder> decoder;
    if (!factory || FAILED(factory->CreateDecoderFromFilename(widePath(path).c_str(), nullptr, GENERIC_READ,
                                                              WICDecodeMetadataCacheOnDemand, decoder.put())))
        return file;
    file.opened = true;
    decoder->GetContainerFormat(&file.container);
    UINT count = 0;
    decoder->GetFrameCount(&count);
    for (UINT i = 0; i < count; ++i) {
        ComPtr<IWICBitmapFrameDecode> frame;
        if (FAILED(decoder->GetFrame(i, frame.put()))) break;
        DecodedFrame d;
        frame->GetSize(&d.width, &d.height);
        frame->GetPixelFormat(&d.pixelFormat);
        frame->GetResolution(&d.dpiX, &d.dpiY);
        ComPtr<IWICPalette> palette;
        UINT colours = 0;
        if (SUCCEEDED(factory->CreatePalette(palette.put())) && SUCCEEDED(frame->CopyPalette(palette.get())) &&
            SUCCEEDED(palette->GetColorCount(&colours))) {
            d.palette.resize(colours);
            palette->GetColors(colours, d.palette.data(), &colours);
        }
        file.frames.push_back(d);
    }
    return file;
}

inline LoadedImage loadFile(const std::string& path) {
    LoadedImage image;
    std::wstring failure;
    EXPECT_TRUE(loadImage(widePath(path), false, image, failure)) << path << ": " << toUtf8(failure);
    return image;
}

inline bool fileExists(const std::string& path) {
    return GetFileAttributesW(widePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A copy of a generated fixture in the folder, under `name`.
inline std::string copyFixture(const TempDir& dir, const std::string& fixture, const std::string& name) {
    const std::string path = dir.file(name);
    writeBytes(path, readBytes(generatedFixture(fixture)));
    return path;
}

// Holds a file open for reading, as another program would, so that it cannot be replaced. (Wine
// replaces a read-only file with MoveFileExW; it refuses one that is open, with ERROR_ACCESS_DENIED
// where Windows reports ERROR_SHARING_VIOLATION.)
class HeldOpen {
public:
    explicit HeldOpen(const std::string& path)
        : handle_(CreateFileW(widePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~HeldOpen() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;
    bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

// The text of a target that is held open: access denied under Wine, a sharing violation on Windows.
inline bool isHeldTargetText(const std::wstring& error) {
    return error == L"Cannot write the target file (0x80070005)" || error == L"Cannot write the target file (0x80070020)";
}

}  // namespace lumora::test
