#include "load/jpeg_turbo.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <jerror.h>

#include "colour/colour_engine.h"
#include "core/bytes.h"
#include "core/libjpeg_errors.h"
#include "core/load_cancel.h"
#include "core/load_context.h"
#include "core/memory_budget.h"
#include "core/tiff_block.h"
#include "decoders/tiff_orientation.h"
#include "load/raw_preview.h"

namespace lumora {

namespace {

// ---- The file's own markers, walked without libjpeg.

struct IccChunk {
    unsigned sequence;
    unsigned count;
    const uint8_t* data;
    size_t size;
};

// The Exif thumbnail of a TIFF structure (the payload of an Exif APP1 segment): IFD1's
// JPEGInterchangeFormat (0x0201) and JPEGInterchangeFormatLength (0x0202), as offsets into it.
bool exifThumbnail(const uint8_t* t, size_t n, uint64_t& offset, uint64_t& length) {
    const std::optional<TiffBlock> block = TiffBlock::open(ByteView(t, n));
    if (!block) return false;
    const std::optional<uint64_t> link = block->nextDirectoryLink(block->firstDirectory());
    if (!link || *link + 4 > n) return false;
    const uint64_t ifd1 = block->u32(*link);
    if (ifd1 == 0) return false;
    uint64_t start = 0, size = 0;
    const bool walked = block->forEachEntry(ifd1, 200, [&](uint64_t entry, uint16_t tag) {
        const uint32_t type = block->u16(entry + 2);
        const uint64_t value = type == 3 ? block->u16(entry + 8) : block->u32(entry + 8);
        if (tag == 0x0201) start = value;
        if (tag == 0x0202) size = value;
        return true;
    });
    if (!walked) return false;
    if (start == 0 || size < 4 || start + size > n) return false;
    if (t[start] != 0xFF || t[start + 1] != 0xD8) return false;
    offset = start;
    length = size;
    return true;
}

// Joins the chunks by sequence number 1..count; false (and nothing joined) when one is missing,
// repeated or the counts disagree.
bool joinIccChunks(std::vector<IccChunk>& chunks, std::vector<uint8_t>& profile) {
    if (chunks.empty()) return false;
    const unsigned count = chunks.front().count;
    if (count == 0 || chunks.size() != count) return false;
    std::sort(chunks.begin(), chunks.end(), [](const IccChunk& a, const IccChunk& b) { return a.sequence < b.sequence; });
    size_t total = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (chunks[i].count != count || chunks[i].sequence != i + 1) return false;
        total += chunks[i].size;
    }
    if (total == 0 || total > kMaxJpegIccProfileBytes) return false;
    profile.clear();
    profile.reserve(total);
    for (const IccChunk& c : chunks) profile.insert(profile.end(), c.data, c.data + c.size);
    return true;
}

// The markers from the start of image to the first start of scan. False without a start of frame.
bool walkMarkers(ByteView bytes, JpegHeader& header, std::vector<IccChunk>& icc) {
    const uint8_t* d = bytes.data();
    const size_t n = bytes.size();
    if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return false;
    bool sawFrame = false;
    bool sawExif = false;
    size_t pos = 2;
    while (pos < n) {
        while (pos < n && d[pos] != 0xFF) ++pos;  // stray bytes, which libjpeg skips with a warning
        while (pos < n && d[pos] == 0xFF) ++pos;  // fill bytes
        if (pos >= n) break;
        const uint8_t marker = d[pos++];
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (marker == 0xD9 || marker == 0xDA) break;
        if (pos + 2 > n) break;
        const size_t length = readBe16(d + pos);
        if (length < 2 || length > n - pos) break;
        const uint8_t* seg = d + pos + 2;
        const size_t segSize = length - 2;
        pos += length;
        const bool startOfFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (startOfFrame && !sawFrame) {
            if (segSize < 6) return false;
            sawFrame = true;
            header.height = readBe16(seg + 1);
            header.width = readBe16(seg + 3);
            header.components = seg[5];
            header.progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            header.arithmetic = marker >= 0xC9;
        } else if (marker == 0xE1 && !sawExif && segSize >= 14 && std::memcmp(seg, "Exif\0\0", 6) == 0) {
            sawExif = true;
            const ByteView tiff(seg + 6, segSize - 6);
            header.orientation = rawTiffOrientation(tiff);
            uint64_t offset = 0, size = 0;
            if (exifThumbnail(tiff.data(), tiff.size(), offset, size)) {
                header.exifPreviewOffset = static_cast<uint64_t>(tiff.data() - d) + offset;
                header.exifPreviewLength = size;
            }
        } else if (marker == 0xE2 && segSize > 14 && std::memcmp(seg, "ICC_PROFILE\0", 12) == 0) {
            if (icc.size() < 256) icc.push_back({seg[12], seg[13], seg + 14, segSize - 14});
        }
    }
    return sawFrame;
}

// ---- The libjpeg side. Everything from here to decodeJpeg is plain C in C++ clothing: the error
// routine leaves libjpeg with longjmp, so no object with a destructor may live in any frame between
// a setjmp below and the library call that fails.

// Warnings (level -1) are counted and the first one kept; trace messages are dropped.
void onMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    JpegErrorManager* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    if (manager->warnings++ == 0) {
        cinfo->err->format_message(cinfo, manager->message);
        manager->message[JMSG_LENGTH_MAX - 1] = '\0';
    }
}

struct DecodeJob;

// libjpeg's progress hook, called before each row of input is absorbed and each call that hands
// out rows: where a load is cancelled inside the library, and where a progressive file's scans
// are counted.
struct ScanWatch {
    jpeg_progress_mgr pub;  // first, so the library's pointer to it is a pointer to the whole
    DecodeJob* job;
};

struct DecodeJob {
    const uint8_t* data;
    unsigned long size;
    int scaleEighths;
    bool fast;
    bool headerOnly;
    uint64_t maxPixels;
    uint64_t maxMemory;
    const std::atomic<bool>* cancel;
    JpegErrorManager errors;
    jpeg_decompress_struct info;
    bool created;
    // Results of the start.
    int32_t outWidth;
    int32_t outHeight;
    bool cmyk;
    bool adobe;
    // The frame's pixels, allocated by the caller between the two steps.
    uint8_t* pixels;
    bool cancelled;
    bool tooManyScans;
    ScanWatch watch;
    // CMYK rows stored as the file holds them, for a profile to convert afterwards.
    bool keepCmyk;
    int32_t rowsRead;
    // Rows handed on one at a time instead (pixels then holds one row).
    const std::function<void(const uint8_t*)>* sink;
    ColourConverter* converter;
    const uint8_t* cmykProfile;
    size_t cmykProfileSize;
};

// Leaves the library through its error exit (to the setjmp of the step that called it), with
// the reason in the job.
void watchScans(j_common_ptr common) {
    DecodeJob* job = reinterpret_cast<ScanWatch*>(common->progress)->job;
    const j_decompress_ptr info = reinterpret_cast<j_decompress_ptr>(common);
    if (info->progressive_mode && info->input_scan_number > kMaxProgressiveScans) {
        job->tooManyScans = true;
        common->err->msg_code = JERR_BAD_PROGRESSION;
        (*common->err->error_exit)(common);
    }
    if (job->cancel && job->cancel->load(std::memory_order_relaxed)) {
        job->cancelled = true;
        (*common->err->error_exit)(common);
    }
}

void destroyJob(DecodeJob* job) {
    if (job->created) jpeg_destroy_decompress(&job->info);
    job->created = false;
}

// Reads the header and, unless only the header is wanted, starts decompression at the scale
// asked for. False when the library fails or the output would be too large.
bool startJob(DecodeJob* job) {
    job->info.err = jpeg_std_error(&job->errors.pub);
    job->errors.pub.error_exit = onJpegFatalError;
    job->errors.pub.emit_message = onMessage;
    if (setjmp(job->errors.recovery)) {
        destroyJob(job);
        return false;
    }
    jpeg_create_decompress(&job->info);
    job->created = true;
    job->watch.pub.progress_monitor = watchScans;
    job->watch.job = job;
    job->info.progress = &job->watch.pub;
    job->info.mem->max_memory_to_use = static_cast<long>(std::min<uint64_t>(job->maxMemory, 0x7FFFFFFF));
    jpeg_mem_src(&job->info, job->data, job->size);
    jpeg_read_header(&job->info, TRUE);
    job->cmyk = job->info.jpeg_color_space == JCS_CMYK || job->info.jpeg_color_space == JCS_YCCK;
    job->adobe = job->info.saw_Adobe_marker;
    const uint64_t stored = static_cast<uint64_t>(job->info.image_width) * job->info.image_height;
    if (stored == 0) {
        destroyJob(job);
        return false;
    }
    if (job->headerOnly) return true;
    job->info.out_color_space = job->cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    job->info.scale_num = static_cast<unsigned>(job->scaleEighths);
    job->info.scale_denom = 8;
    job->info.dct_method = job->fast ? JDCT_IFAST : JDCT_ISLOW;
    job->info.do_fancy_upsampling = job->fast ? FALSE : TRUE;
    jpeg_calc_output_dimensions(&job->info);
    const uint64_t count = static_cast<uint64_t>(job->info.output_width) * job->info.output_height;
    if (count == 0 || count > job->maxPixels || count > kMaxFramePixels) {
        destroyJob(job);
        return false;
    }
    job->outWidth = static_cast<int32_t>(job->info.output_width);
    job->outHeight = static_cast<int32_t>(job->info.output_height);
    jpeg_start_decompress(&job->info);
    return true;
}

// Four CMYK samples to opaque BGRA. Adobe's files store the inks inverted (255 = no ink).
void cmykRowToBgra(const JSAMPLE* in, uint8_t* out, int32_t width, bool inverted) {
    for (int32_t x = 0; x < width; ++x) {
        unsigned c = in[0], m = in[1], y = in[2], k = in[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        out[0] = static_cast<uint8_t>((y * k + 127) / 255);
        out[1] = static_cast<uint8_t>((m * k + 127) / 255);
        out[2] = static_cast<uint8_t>((c * k + 127) / 255);
        out[3] = 255;
        in += 4;
        out += 4;
    }
}

constexpr int kRowsPerBand = 16;

// Reads every row into the pixels, checking the cancel flag between bands; finishes and destroys.
bool readRows(DecodeJob* job) {
    if (setjmp(job->errors.recovery)) {
        destroyJob(job);
        return false;
    }
    const size_t stride = static_cast<size_t>(job->outWidth) * 4;
    JSAMPARRAY cmykRow = nullptr;
    if (job->cmyk) {
        cmykRow = (*job->info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&job->info), JPOOL_IMAGE,
                                                 job->info.output_width * 4, 1);
    }
    int band = 0;
    while (job->info.output_scanline < job->info.output_height) {
        if (job->cancel && ++band % kRowsPerBand == 0 && job->cancel->load(std::memory_order_relaxed)) {
            job->cancelled = true;
            destroyJob(job);
            return false;
        }
        uint8_t* row = job->sink ? job->pixels : job->pixels + stride * job->info.output_scanline;
        if (cmykRow && !job->keepCmyk) {
            if (jpeg_read_scanlines(&job->info, cmykRow, 1) != 1) break;
            cmykRowToBgra(cmykRow[0], row, job->outWidth, job->adobe);
        } else {
            // BGRA, or CMYK as stored: four bytes a pixel either way.
            JSAMPROW rows[1] = {row};
            if (jpeg_read_scanlines(&job->info, rows, 1) != 1) break;
        }
        if (job->sink) {
            if (job->keepCmyk) {
                job->converter->convertCmyk(ByteView(job->cmykProfile, job->cmykProfileSize), row,
                                            static_cast<size_t>(job->outWidth), job->adobe, row);
            }
            (*job->sink)(row);
        }
    }
    job->rowsRead = static_cast<int32_t>(job->info.output_scanline);
    // Damaged data can end the rows early without an error; the rest stays as allocated.
    if (job->info.output_scanline >= job->info.output_height) {
        jpeg_finish_decompress(&job->info);
    } else {
        ++job->errors.warnings;
    }
    destroyJob(job);
    return true;
}

void initJob(DecodeJob& job, ByteView bytes) {
    std::memset(&job, 0, sizeof job);
    job.data = bytes.data();
    job.size = static_cast<unsigned long>(bytes.size());
    job.scaleEighths = 8;
    job.maxPixels = kMaxFramePixels;
    job.maxMemory = 1ull << 30;
}

// libjpeg's memory source takes an unsigned long, 32 bits on Windows.
constexpr size_t kMaxJpegBytes = 0xFFFFFFFEu;

}  // namespace

bool readJpegHeader(ByteView bytes, JpegHeader& header) {
    header = JpegHeader();
    if (bytes.size() > kMaxJpegBytes) return false;
    std::vector<IccChunk> icc;
    if (!walkMarkers(bytes, header, icc)) return false;
    if (header.width < 1 || header.height < 1) return false;
    DecodeJob job;
    initJob(job, bytes);
    job.headerOnly = true;
    if (!startJob(&job)) return false;
    header.cmyk = job.cmyk;
    header.adobeInverted = job.adobe;
    destroyJob(&job);
    if (!joinIccChunks(icc, header.iccProfile)) header.iccProfile.clear();
    return true;
}

JpegDecodeResult decodeJpeg(ByteView bytes, const JpegDecodeOptions& options, Frame& frame, std::string* message) {
    if (bytes.size() > kMaxJpegBytes || options.scaleEighths < 1 || options.scaleEighths > 16) {
        return JpegDecodeResult::Failed;
    }
    DecodeJob job;
    initJob(job, bytes);
    job.scaleEighths = options.scaleEighths;
    job.fast = options.fast;
    job.maxPixels = options.maxPixels;
    job.maxMemory = options.maxLibraryMemory;
    job.cancel = options.cancel ? options.cancel : currentLoadContext().cancel;
    const auto fail = [&](JpegDecodeResult result) {
        if (job.tooManyScans) {
            std::snprintf(job.errors.message, sizeof job.errors.message,
                          "Progressive JPEG image has more than %d scans", kMaxProgressiveScans);
        }
        if (message) *message = job.errors.message;
        frame = Frame();
        return result;
    };
    if (!startJob(&job)) return fail(job.cancelled ? JpegDecodeResult::Cancelled : JpegDecodeResult::Failed);
    Frame decoded;
    if (options.rows) {
        // One row at a time: the frame is the receiver's business.
        std::vector<uint8_t> row;
        try {
            allocateWorking(row, static_cast<size_t>(job.outWidth) * 4);
        } catch (const std::bad_alloc&) {
            destroyJob(&job);
            throw;
        }
        uint8_t probe[4] = {0, 0, 0, 0};
        job.keepCmyk = job.cmyk && options.converter && !options.cmykProfile.empty() &&
                       options.converter->convertCmyk(options.cmykProfile, probe, 1, job.adobe, probe);
        job.converter = options.converter;
        job.cmykProfile = options.cmykProfile.data();
        job.cmykProfileSize = options.cmykProfile.size();
        job.sink = &options.rows;
        job.pixels = row.data();
        if (!readRows(&job)) return fail(job.cancelled ? JpegDecodeResult::Cancelled : JpegDecodeResult::Failed);
        if (job.keepCmyk && job.rowsRead > 0)
            reportColourConversion({options.cmykProfile, job.outWidth, job.outHeight, true, true});
        if (message) *message = job.errors.warnings ? job.errors.message : "";
        frame = Frame();
        return job.errors.warnings ? JpegDecodeResult::Partial : JpegDecodeResult::Complete;
    }
    if (!allocateFrame(decoded, job.outWidth, job.outHeight)) {
        destroyJob(&job);
        std::snprintf(job.errors.message, sizeof job.errors.message, "Not enough memory for %d x %d pixels",
                      job.outWidth, job.outHeight);
        return fail(JpegDecodeResult::Failed);
    }
    job.pixels = decoded.pixels.data();
    // A CMYK picture with a profile: the inks as stored first, then through the profile (the
    // transform is made once, before any row is read, so a profile that is no CMYK one costs
    // nothing but the plain arithmetic).
    uint8_t probe[4] = {0, 0, 0, 0};
    job.keepCmyk = job.cmyk && options.converter && !options.cmykProfile.empty() &&
                   options.converter->convertCmyk(options.cmykProfile, probe, 1, job.adobe, probe);
    if (!readRows(&job)) return fail(job.cancelled ? JpegDecodeResult::Cancelled : JpegDecodeResult::Failed);
    if (job.keepCmyk && job.rowsRead > 0) {
        // The rows read, in place; the rest stays as allocated.
        uint8_t* pixels = decoded.pixels.data();
        options.converter->convertCmyk(options.cmykProfile, pixels, static_cast<size_t>(job.rowsRead) * job.outWidth,
                                       job.adobe, pixels);
        reportColourConversion({options.cmykProfile, decoded.width, decoded.height, true, true});
    }
    if (message) *message = job.errors.warnings ? job.errors.message : "";
    frame = std::move(decoded);
    return job.errors.warnings ? JpegDecodeResult::Partial : JpegDecodeResult::Complete;
}

void jpegScaledSize(int32_t width, int32_t height, int scaleEighths, int32_t& outWidth, int32_t& outHeight) {
    outWidth = static_cast<int32_t>((static_cast<int64_t>(width) * scaleEighths + 7) / 8);
    outHeight = static_cast<int32_t>((static_cast<int64_t>(height) * scaleEighths + 7) / 8);
}

int jpegScaleCovering(int32_t width, int32_t height, int32_t viewWidth, int32_t viewHeight) {
    if (width < 1 || height < 1 || viewWidth < 1 || viewHeight < 1) return 8;
    // Fitted size: the picture scaled by the smaller of the two ratios, never above 1.
    const double fit = std::min({1.0, static_cast<double>(viewWidth) / width, static_cast<double>(viewHeight) / height});
    const double shownWidth = width * fit, shownHeight = height * fit;
    for (int m : {1, 2, 4}) {
        int32_t w = 0, h = 0;
        jpegScaledSize(width, height, m, w, h);
        if (w >= shownWidth - 0.5 && h >= shownHeight - 0.5) return m;
    }
    return 8;
}

ByteView jpegExifPreview(ByteView bytes, const JpegHeader& header) {
    if (header.exifPreviewLength == 0 || header.exifPreviewOffset > bytes.size() ||
        header.exifPreviewLength > bytes.size() - header.exifPreviewOffset) {
        return {};
    }
    return bytes.subspan(static_cast<size_t>(header.exifPreviewOffset), static_cast<size_t>(header.exifPreviewLength));
}

}  // namespace lumora
