#include "decoders/raw_libraw.h"

#include <algorithm>
#include <memory>
#include <new>

#include "core/load_cancel.h"
#include "core/memory_budget.h"
#include "core/text.h"

#if defined(LUMORA_HAVE_LIBRAW)
#include <libraw/libraw.h>
#endif

namespace lumora {

uint32_t orientationFromLibRawFlip(int flip) {
    switch ((flip + 3600) % 360) {  // some readers give the turn in degrees, as LibRaw itself accepts
        case 90: return 6;
        case 180: return 3;
        case 270: return 8;
        default: break;
    }
    // LibRaw's bits: 1 mirrors the columns, 2 the rows, 4 swaps rows and columns (first).
    static constexpr uint32_t kExifOfFlip[8] = {1, 2, 4, 3, 5, 8, 6, 7};
    return flip >= 0 && flip < 8 ? kExifOfFlip[flip] : 1;
}

#if defined(LUMORA_HAVE_LIBRAW)

bool rawDevelopAvailable() { return true; }

namespace {

constexpr const wchar_t* kRawNotReadText = L"LibRaw does not read this file";
constexpr const wchar_t* kRawNotDevelopedText = L"LibRaw cannot develop this file";

// One LibRaw processor with its buffers; recycle() frees them on every way out.
struct LibRawProcessor {
    LibRawProcessor()
        : raw(std::make_unique<LibRaw>(LIBRAW_OPIONS_NO_MEMERR_CALLBACK | LIBRAW_OPIONS_NO_DATAERR_CALLBACK)) {}
    ~LibRawProcessor() { raw->recycle(); }
    LibRawProcessor(const LibRawProcessor&) = delete;
    LibRawProcessor& operator=(const LibRawProcessor&) = delete;
    std::unique_ptr<LibRaw> raw;
};

// LibRaw's progress callback, called on the loading thread between the steps of each stage: a
// non-zero answer makes LibRaw stop with LIBRAW_CANCELLED_BY_CALLBACK.
int progressCallback(void*, enum LibRaw_progress, int, int) { return loadCancelRequested() ? 1 : 0; }

// A LibRaw result: cancelled throws, any other error is a failure.
bool succeeded(int code) {
    if (code == LIBRAW_CANCELLED_BY_CALLBACK) throw LoadCancelled();
    throwIfLoadCancelled();
    return code == LIBRAW_SUCCESS;
}

// The sizes the header states, in stored orientation.
RawPictureInfo readPictureInfo(LibRaw& raw) {
    RawPictureInfo info;
    libraw_image_sizes_t& sizes = raw.imgdata.sizes;
    info.orientation = orientationFromLibRawFlip(sizes.flip);
    sizes.flip = 0;  // the output stays in stored orientation (user_flip 0 as well)
    int width = 0, height = 0, colors = 0, bps = 0;
    raw.get_mem_image_format(&width, &height, &colors, &bps);
    info.width = std::max(width, 0);
    info.height = std::max(height, 0);
    const bool halves = raw.imgdata.idata.filters != 0;  // only a colour filter pattern is halved
    info.halfWidth = halves ? (info.width + 1) / 2 : info.width;
    info.halfHeight = halves ? (info.height + 1) / 2 : info.height;
    return info;
}

// Everything the development holds at its peak, from the sizes the header states: the unpacked
// sensor data (2 bytes per photosite, 8 per pixel for sensors of several colours per site), the
// working picture of 4 channels of 2 bytes, and the output frame.
uint64_t developmentBytes(const LibRaw& raw, const RawPictureInfo& info, bool full) {
    const libraw_image_sizes_t& sizes = raw.imgdata.sizes;
    const uint64_t sites = uint64_t{sizes.raw_width} * sizes.raw_height;
    const uint64_t rawBytes = sites * (raw.imgdata.idata.filters != 0 || raw.imgdata.idata.colors == 1 ? 2 : 8);
    const uint64_t pixels = full ? uint64_t(info.width) * uint64_t(info.height)
                                 : uint64_t(info.halfWidth) * uint64_t(info.halfHeight);
    const uint64_t working = std::max(pixels, uint64_t{sizes.width} * sizes.height) * 8;
    return rawBytes + working + pixels * 4;
}

// The processed picture into a new frame: LibRaw's 8-bit BGR (or grey) rows written at the start
// of each frame row, then widened in place to opaque BGRA from the right.
bool copyDeveloped(LibRaw& raw, Frame& frame) {
    int width = 0, height = 0, colors = 0, bps = 0;
    raw.get_mem_image_format(&width, &height, &colors, &bps);
    if (bps != 8 || (colors != 1 && colors != 3)) return false;
    if (!allocateFrame(frame, width, height)) return false;
    const size_t stride = static_cast<size_t>(width) * 4;
    if (raw.copy_mem_image(frame.pixels.data(), static_cast<int>(stride), 1) != LIBRAW_SUCCESS) return false;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = frame.pixels.data() + static_cast<size_t>(y) * stride;
        for (int32_t x = width - 1; x >= 0; --x) {
            const uint8_t* in = row + static_cast<size_t>(x) * static_cast<size_t>(colors);
            uint8_t* out = row + static_cast<size_t>(x) * 4;
            const uint8_t b = in[0], g = colors == 3 ? in[1] : b, r = colors == 3 ? in[2] : b;
            out[0] = b;
            out[1] = g;
            out[2] = r;
            out[3] = 255;
        }
    }
    return true;
}

// One processing pass over the unpacked data at the size asked for.
bool processPass(LibRaw& raw, bool halfSize, Frame& frame) {
    raw.imgdata.params.half_size = halfSize ? 1 : 0;
    if (!succeeded(raw.dcraw_process())) return false;
    const bool copied = copyDeveloped(raw, frame);
    throwIfLoadCancelled();
    return copied;
}

// A text field of LibRaw's (plain ASCII from the file, not always terminated), byte by byte.
std::wstring widenField(const char* field, size_t size) {
    std::wstring text;
    for (size_t i = 0; i < size && field[i] != 0; ++i) text += static_cast<wchar_t>(static_cast<unsigned char>(field[i]));
    return text;
}

void describe(const LibRaw& raw, const RawPictureInfo& info, bool halfSize, LoadedImage& image) {
    const libraw_iparams_t& id = raw.imgdata.idata;
    const libraw_imgother_t& other = raw.imgdata.other;
    std::vector<std::wstring>& lines = image.metadataLines;
    const std::wstring make = widenField(id.make, sizeof id.make);
    const std::wstring model = widenField(id.model, sizeof id.model);
    if (!make.empty() || !model.empty()) lines.push_back(L"Camera = " + make + (make.empty() ? L"" : L" ") + model);
    if (other.iso_speed > 0) lines.push_back(formatWide(L"ISO speed = %.0f", other.iso_speed));
    if (other.shutter > 0) {
        lines.push_back(other.shutter < 1 ? formatWide(L"Exposure time = 1/%.0f s", 1.0 / other.shutter)
                                          : formatWide(L"Exposure time = %.1f s", other.shutter));
    }
    if (other.aperture > 0) lines.push_back(formatWide(L"F-number = f/%.1f", other.aperture));
    if (other.focal_len > 0) lines.push_back(formatWide(L"Focal length = %.0f mm", other.focal_len));
    lines.push_back(formatWide(L"Developed = %ls, camera white balance, sRGB%ls", halfSize ? L"half size" : L"full size",
                               info.orientation != 1 ? L", turned by the file's orientation" : L""));
}

}  // namespace

bool developRaw(ByteView bytes, const RawDevelopOptions& options, LoadedImage& image, std::wstring& failure) {
    throwIfLoadCancelled();
    try {
        LibRawProcessor processor;
        LibRaw& raw = *processor.raw;
        raw.set_progress_handler(progressCallback, nullptr);
        libraw_output_params_t& params = raw.imgdata.params;
        params.use_camera_wb = 1;
        params.output_color = 1;  // sRGB
        params.output_bps = 8;
        params.user_flip = 0;
        // Known before the header is read, as LibRaw's own tools set it: a picture of odd size
        // then loses its last column or row, as theirs does.
        params.half_size = options.halfSize ? 1 : 0;
        // LibRaw's own ceiling on the sensor data, within what the load has left.
        if (const LoadBudget* budget = LoadBudget::current()) {
            const uint64_t left = budget->limit() > budget->committed() ? budget->limit() - budget->committed() : 0;
            params.max_raw_memory_mb =
                static_cast<unsigned>(std::min<uint64_t>(LIBRAW_MAX_ALLOC_MB_DEFAULT, std::max<uint64_t>(left / kMiB, 1)));
        }
        // LibRaw only reads through the buffer (its signature predates const).
        if (!succeeded(raw.open_buffer(const_cast<uint8_t*>(bytes.data()), bytes.size()))) {
            failure = kRawNotReadText;
            return false;
        }
        const RawPictureInfo info = readPictureInfo(raw);
        if (info.width < 1 || info.height < 1 || uint64_t(info.width) * uint64_t(info.height) > kMaxFramePixels) {
            failure = kRawNotReadText;
            return false;
        }
        const bool halfWanted = options.opened && options.opened(info);
        throwIfLoadCancelled();
        const bool halfFirst = halfWanted && options.halfSizeFirst && !options.halfSize &&
                               (info.halfWidth < info.width || info.halfHeight < info.height);
        checkAllocation(AllocationSite::WorkingBuffer, developmentBytes(raw, info, !options.halfSize));
        if (!succeeded(raw.unpack())) {
            failure = kRawNotDevelopedText;
            return false;
        }
        if (halfFirst) {
            Frame half;
            if (processPass(raw, true, half)) options.halfSizeFirst(std::move(half), info);
        }
        Frame frame;
        if (!processPass(raw, options.halfSize, frame)) {
            failure = kRawNotDevelopedText;
            return false;
        }
        keepFrame(image, std::move(frame));
        image.orientation = info.orientation;
        image.formatName = kRawDevelopedFormatName;
        describe(raw, info, options.halfSize, image);
        return true;
    } catch (const std::bad_alloc&) {
        // Past the budget (or out of memory): the picture is not developed, the load goes on.
        failure = kNotEnoughMemoryText;
        return false;
    }
}

#else

bool rawDevelopAvailable() { return false; }

bool developRaw(ByteView, const RawDevelopOptions&, LoadedImage&, std::wstring& failure) {
    failure = L"This build has no LibRaw";
    return false;
}

#endif

}  // namespace lumora
