// Camera RAW developed through LibRaw: the sensor data demosaiced with the camera's own white
// balance into sRGB at 8 bits, in the file's stored orientation with the orientation beside it.
// Half size (each 2 x 2 block of the colour filter pattern becomes one pixel, no demosaic) gives
// a quarter of the pixels several times faster.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/image_model.h"

namespace lumora {

inline constexpr const wchar_t* kRawDevelopedFormatName = L"RAW (developed by LibRaw)";

// What LibRaw reads from the file's header before anything is unpacked.
struct RawPictureInfo {
    int32_t width = 0;  // the developed picture at full size, stored orientation
    int32_t height = 0;
    int32_t halfWidth = 0;  // at half size; the full size when the sensor has no colour filter pattern
    int32_t halfHeight = 0;
    uint32_t orientation = 1;  // Exif orientation value from LibRaw's flip
};

struct RawDevelopOptions {
    bool halfSize = false;  // the picture at half size instead of full size
    // Called once the header is read, before unpacking. Its answer true asks for the half-size
    // picture first: when the picture has a half size of its own it is developed from the same
    // unpacked data and handed to halfSizeFirst (stored orientation) before the full-size one.
    std::function<bool(const RawPictureInfo&)> opened;
    std::function<void(Frame&& halfSize, const RawPictureInfo&)> halfSizeFirst;
};

// Appends the developed picture to `image` and sets its orientation, format name and metadata
// lines. False, with `failure` saying why, for a file LibRaw does not read, one it cannot
// develop, or one whose development does not fit the load's memory budget (failure is then
// kNotEnoughMemoryText). Throws LoadCancelled when the load is cancelled (between LibRaw's
// stages and through its progress callback). LibRaw reads the bytes in memory and never prints.
bool developRaw(ByteView bytes, const RawDevelopOptions& options, LoadedImage& image, std::wstring& failure);

// False in a build without LibRaw (developRaw then always fails).
bool rawDevelopAvailable();

// LibRaw's flip (0 to 7, or 90, 180, 270 degrees) as an Exif orientation value.
uint32_t orientationFromLibRawFlip(int flip);

}  // namespace lumora
