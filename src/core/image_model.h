// The in-memory result of loading a picture: frames of premultiplied BGRA pixels and
// everything known about the file they came from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace lumora {

// One decoded picture: rows top to bottom without gaps, each pixel blue, green, red, alpha
// with the colours premultiplied by alpha.
struct Frame {
    int32_t width = 0;
    int32_t height = 0;
    uint32_t delayMs = 100;
    std::vector<uint8_t> pixels;
};

// A 16-byte GUID in the platform's layout, so the portable core can carry container formats.
struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};
    friend bool operator==(const Guid&, const Guid&) = default;
};

struct LoadedImage {
    std::wstring path;
    std::wstring formatName;
    std::vector<Frame> frames;
    uint32_t orientation = 1;
    bool hasTransparency = false;
    bool isAnimation = false;
    bool enlargeToFit = false;
    std::wstring detailsHeading;
    bool isRawPreview = false;
    bool decodedByWic = false;
    Guid containerFormat;
    std::wstring pixelFormatText;
    std::wstring colorProfileText;
    std::vector<std::wstring> metadataLines;
    // Set when a load of several frames stopped before the frame that would have taken the
    // picture past its memory budget; the frames before it are kept. framesInFile is how many
    // the file holds (0 when that is not known).
    bool framesLimitedByMemory = false;
    uint32_t framesInFile = 0;
    uint64_t memoryBudgetBytes = 0;  // the budget that stopped the load
    // Set when the file's data ended early or was damaged and the picture shows what could be
    // decoded, the rest filled in (a download cut short).
    bool incomplete = false;
    // Set when the file held no usable flattened picture and the one shown was composed from its
    // layers (a Photoshop document saved without its composite).
    bool shownFromLayers = false;
    // Set when the picture's full frame did not fit the memory budget and a smaller one was decoded
    // (without the full one ever being held): the frame is the picture reduced, fullWidth x
    // fullHeight its own size, stored orientation.
    bool reducedToFit = false;
    int32_t fullWidth = 0;
    int32_t fullHeight = 0;
    // How many times an animation plays before it stops on its last frame; 0 for ever.
    uint32_t loopCount = 0;
    // The ICC profile a built-in decoder found embedded in the file, as stored, for the colour
    // step; empty when there is none (the platform decoder hands its profile to WIC itself).
    std::vector<uint8_t> iccProfile;

    LoadedImage() = default;
    LoadedImage(LoadedImage&&) = default;
    LoadedImage& operator=(LoadedImage&&) = default;
    LoadedImage(const LoadedImage&) = delete;
    LoadedImage& operator=(const LoadedImage&) = delete;
};

using ByteView = std::span<const uint8_t>;

// A built-in single-picture decoder: the whole file and a default frame to fill.
using DecodeFn = std::function<bool(ByteView bytes, Frame& frame)>;

// Decodes a picture held in memory (another file's embedded PNG, ICO or JPEG), taking its
// largest frame. Reaches the platform decoder on Windows and stb_image elsewhere.
using EmbeddedDecodeFn = std::function<bool(const uint8_t* data, size_t size, Frame& frame)>;

// 2^29 pixels: at four bytes each a frame takes at most 2 GiB, which still fits the 32-bit
// buffer sizes the platform's imaging calls take (CopyPixels' buffer size and stride).
inline constexpr uint64_t kMaxFramePixels = 0x20000000;

// All frames of one animation or sequence together hold at most this many bytes of pixels;
// decoders stop adding frames before they would pass it. The load's memory budget ends an
// animation first on most machines (a frame that would pass it is not kept); this bounds one
// picture where a user raised the budget far: about 500 frames of 1920 x 1080, so a long
// screen recording still plays whole.
inline constexpr uint64_t kMaxAnimationBytes = uint64_t{4} << 30;
// And at most this many frames.
inline constexpr uint32_t kMaxAnimationFrames = 2000;

// A frame's display time from the file's own, in milliseconds: below 20 ms (which browsers do
// not honour either) it becomes 100 ms, as does a negative one.
inline uint32_t animationDelayMs(int64_t fileDelayMs) {
    return fileDelayMs < 20 ? 100u : fileDelayMs > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(fileDelayMs);
}

// Width and height at least 1 and at most kMaxFramePixels pixels; the buffer is zero-filled.
// False for a size outside those limits; std::bad_alloc (MemoryBudgetExceeded among them) when
// the frame does not fit the load's memory budget or cannot be allocated. On failure the frame
// is left untouched.
bool allocateFrame(Frame& frame, int32_t width, int32_t height);

// Before decoding a further frame of `bytes` bytes: true when it fits the load's memory budget
// beside the frames kept so far and the load's maxFrames allows one more (false otherwise,
// with nothing marked). When it does not, a picture without frames fails with
// std::bad_alloc (MemoryBudgetExceeded); one with frames is marked as cut short, holding
// `framesInFile` frames in its file (0: not known), and false comes back.
bool roomForFrame(LoadedImage& image, uint64_t bytes, uint32_t framesInFile);
// Appends a frame to the picture and counts it against the load's memory budget.
void keepFrame(LoadedImage& image, Frame&& frame);

// (c * a + 127) / 255 for each colour of every pixel whose alpha is not 255.
void premultiplyPixels(uint8_t* pixels, size_t pixelCount);

// The inverse for colours stored premultiplied: (c * 255 + a / 2) / a, at most 255, for every
// pixel whose alpha is neither 0 nor 255.
void unpremultiplyPixels(uint8_t* pixels, size_t pixelCount);

// Straight-alpha red, green, blue, alpha pixels (the order decoding libraries give) into the
// frame's premultiplied blue, green, red, alpha.
void rgbaToPremultipliedBgra(const uint8_t* rgba, size_t pixelCount, uint8_t* bgra);

}  // namespace lumora
