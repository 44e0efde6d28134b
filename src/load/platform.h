// The imaging platform services that portable code reaches as plain callables. On Windows they
// are backed by WIC and GDI+; natively there is no platform decoder and the embedded-image
// decode is backed by stb_image. Tests install fakes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/image_model.h"

namespace lumora {

// An opened platform decoder; what it holds is the platform's business.
using PlatformDecoder = std::shared_ptr<void>;

// Reads the size of frame 0 of a picture held in memory without decoding its pixels.
using EmbeddedFrameSizeFn = std::function<bool(const uint8_t* data, size_t size, uint32_t& width, uint32_t& height)>;

struct ImagingPlatform {
    // Creates a platform decoder for the file, or returns null when the platform reads no such file.
    std::function<PlatformDecoder(const std::wstring& path)> openDecoder;
    // True when the opened decoder's container is TIFF or JPEG.
    std::function<bool(const PlatformDecoder&)> isTiffOrJpegContainer;
    // Runs the platform decode of an opened decoder into the image.
    std::function<bool(const PlatformDecoder&, bool colorManagement, LoadedImage&)> decode;
    // Decodes a picture held in memory, taking its largest frame.
    EmbeddedDecodeFn decodeEmbeddedImage;
    // Opens a decoder over a picture held in memory and reads the size of its frame 0 without
    // decoding pixels; false when the platform cannot open it.
    EmbeddedFrameSizeFn embeddedFrameSize;
    // Reads the metadata of frame 0 of a picture held in memory into the image: a valid Exif
    // orientation replaces `orientation` and the text lines fill `metadataLines`. Optional.
    std::function<void(const uint8_t* data, size_t size, LoadedImage& image)> readEmbeddedMetadata;
    // Opens the file's platform decoder and reads frame 0's size without decoding pixels; false
    // when the platform reads no such file. Optional.
    std::function<bool(const std::wstring& path, uint32_t& width, uint32_t& height)> probeFrameSize;
    // What the platform decoder says about a picture held in memory whose pixels came from
    // elsewhere: container format, format name, pixel format and frame 0's metadata lines (a
    // valid orientation there replaces `orientation`). Changes nothing when the platform cannot
    // open it. Optional.
    std::function<void(ByteView bytes, LoadedImage& image)> describePicture;
    // Renders an EMF (emf true) or WMF file into the image.
    std::function<bool(const std::wstring& path, bool emf, LoadedImage&)> renderMetafile;
};

// The platform of this build: WIC on Windows, the stb_image stand-in elsewhere.
const ImagingPlatform& defaultImagingPlatform();

// The HRESULT of the most recent frame conversion that failed in the platform decoder on the
// calling thread; each load starts it at 0.
extern thread_local int32_t lastWicConversionError;

// The stand-in for the embedded-image decode: stb_image into a premultiplied frame.
bool decodeEmbeddedWithStb(const uint8_t* data, size_t size, Frame& frame);
// The stand-in for the embedded frame size: stb_image's header reading.
bool embeddedFrameSizeWithStb(const uint8_t* data, size_t size, uint32_t& width, uint32_t& height);

}  // namespace lumora
