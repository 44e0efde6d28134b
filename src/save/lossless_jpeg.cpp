#include "save/lossless_jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

// jpeglib.h needs FILE and size_t declared first; it declares its own C linkage, transupp.h does not.
#include <jpeglib.h>
#include <jerror.h>
extern "C" {
#include <transupp.h>
}

#include "core/file_io.h"
#include "core/libjpeg_errors.h"
#include "core/tiff_block.h"
#include "core/view_transform.h"

namespace lumora {

constexpr bool sameCode(JpegTransformCode ours, JXFORM_CODE theirs) { return static_cast<int>(ours) == static_cast<int>(theirs); }
static_assert(sameCode(kJxformNone, JXFORM_NONE) && sameCode(kJxformFlipH, JXFORM_FLIP_H) &&
              sameCode(kJxformFlipV, JXFORM_FLIP_V) && sameCode(kJxformTranspose, JXFORM_TRANSPOSE) &&
              sameCode(kJxformTransverse, JXFORM_TRANSVERSE) && sameCode(kJxformRot90, JXFORM_ROT_90) &&
              sameCode(kJxformRot180, JXFORM_ROT_180) && sameCode(kJxformRot270, JXFORM_ROT_270));

namespace {

// ---- The libjpeg side. Everything below up to transformJpegBytes is plain C in C++ clothing: the
// error routine leaves libjpeg with longjmp, so no object with a destructor may live in any frame
// between the setjmp in runTransform and the library call that fails.

// Warnings (data the library can read past) and trace messages never stop the transform.
void onMessage(j_common_ptr, int) {}

// The compressed output in a buffer this code owns: libjpeg's own memory destination forgets the
// buffers it grew when the library fails halfway, so they could be neither freed nor trusted.
struct OutputSink {
    jpeg_destination_mgr pub;  // first, as above
    JOCTET* buffer;
    size_t capacity;
    size_t used;
};

void sinkInit(j_compress_ptr cinfo) {
    OutputSink* sink = reinterpret_cast<OutputSink*>(cinfo->dest);
    sink->pub.next_output_byte = sink->buffer;
    sink->pub.free_in_buffer = sink->capacity;
}

boolean sinkGrow(j_compress_ptr cinfo) {
    OutputSink* sink = reinterpret_cast<OutputSink*>(cinfo->dest);
    // The library calls this with the whole buffer full, whatever free_in_buffer says.
    const size_t capacity = sink->capacity * 2;
    JOCTET* grown = static_cast<JOCTET*>(std::realloc(sink->buffer, capacity));
    if (!grown) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
    sink->pub.next_output_byte = grown + sink->capacity;
    sink->pub.free_in_buffer = capacity - sink->capacity;
    sink->buffer = grown;
    sink->capacity = capacity;
    return TRUE;
}

void sinkTerm(j_compress_ptr cinfo) {
    OutputSink* sink = reinterpret_cast<OutputSink*>(cinfo->dest);
    sink->used = sink->capacity - sink->pub.free_in_buffer;
}

enum class JobResult { Done, LibraryError, Unsupported, CropOutside };

// One transform: inputs, results and every libjpeg object, kept outside the frame that calls setjmp.
struct TransformJob {
    const JOCTET* data;
    unsigned long size;
    JXFORM_CODE code;
    bool trim;
    bool probe;
    bool crop;
    JpegCrop cropRequest;
    JpegCropPlan plan;
    JpegEdgeInfo edge;
    JpegErrorManager errors;
    jpeg_decompress_struct source;
    jpeg_compress_struct destination;
    bool sourceCreated;
    bool destinationCreated;
    jpeg_transform_info transform;
    OutputSink sink;
};

void destroyObjects(TransformJob* job) {
    if (job->destinationCreated) jpeg_destroy_compress(&job->destination);
    if (job->sourceCreated) jpeg_destroy_decompress(&job->source);
    job->destinationCreated = false;
    job->sourceCreated = false;
}

JobResult runTransform(TransformJob* job) {
    job->source.err = jpeg_std_error(&job->errors.pub);
    job->errors.pub.error_exit = onJpegFatalError;
    job->errors.pub.emit_message = onMessage;
    job->destination.err = &job->errors.pub;
    if (setjmp(job->errors.recovery)) {
        destroyObjects(job);
        std::free(job->sink.buffer);
        job->sink.buffer = nullptr;
        return JobResult::LibraryError;
    }

    // The objects are zero-filled before creation, so destroying one whose creation failed is safe.
    job->sourceCreated = true;
    jpeg_create_decompress(&job->source);
    jpeg_mem_src(&job->source, job->data, job->size);
    jcopy_markers_setup(&job->source, JCOPYOPT_ALL);
    jpeg_read_header(&job->source, TRUE);

    // The transform unit: one block for a single component (as transupp counts it), else the
    // largest sampling factors times the block size.
    const bool single = job->source.num_components == 1;
    const int blockWidth = (single ? 1 : job->source.max_h_samp_factor) * DCTSIZE;
    const int blockHeight = (single ? 1 : job->source.max_v_samp_factor) * DCTSIZE;
    job->edge.blockWidth = blockWidth;
    job->edge.blockHeight = blockHeight;
    const JDIMENSION width = job->source.image_width;
    const JDIMENSION height = job->source.image_height;
    job->edge.exact = jtransform_perfect_transform(width, height, blockWidth, blockHeight, job->code) != FALSE;
    job->edge.dropX = 0;
    job->edge.dropY = 0;
    if (!job->edge.exact) {
        switch (job->code) {
            case JXFORM_FLIP_H:
            case JXFORM_ROT_270: job->edge.dropX = width % blockWidth; break;
            case JXFORM_FLIP_V:
            case JXFORM_ROT_90: job->edge.dropY = height % blockHeight; break;
            default:
                job->edge.dropX = width % blockWidth;
                job->edge.dropY = height % blockHeight;
                break;
        }
    }
    if (job->probe && !job->crop) {
        destroyObjects(job);
        return JobResult::Done;
    }
    if (job->crop) {
        // Inside the transformed picture (the library would otherwise widen the picture to it).
        const bool swap = job->code == JXFORM_TRANSPOSE || job->code == JXFORM_TRANSVERSE || job->code == JXFORM_ROT_90 ||
                          job->code == JXFORM_ROT_270;
        const uint64_t W = swap ? height : width, H = swap ? width : height;
        const JpegCrop& c = job->cropRequest;
        if (uint64_t(c.x) + c.width > W || uint64_t(c.y) + c.height > H) {
            destroyObjects(job);
            return JobResult::CropOutside;
        }
    }

    job->transform.transform = job->code;
    job->transform.perfect = FALSE;
    job->transform.trim = job->trim ? TRUE : FALSE;
    job->transform.force_grayscale = FALSE;
    job->transform.crop = job->crop ? TRUE : FALSE;
    if (job->crop) {
        // As jpegtran's -crop WxH+X+Y sets them.
        job->transform.crop_width = job->cropRequest.width;
        job->transform.crop_width_set = JCROP_POS;
        job->transform.crop_height = job->cropRequest.height;
        job->transform.crop_height_set = JCROP_POS;
        job->transform.crop_xoffset = job->cropRequest.x;
        job->transform.crop_xoffset_set = JCROP_POS;
        job->transform.crop_yoffset = job->cropRequest.y;
        job->transform.crop_yoffset_set = JCROP_POS;
    }
    if (!jtransform_request_workspace(&job->source, &job->transform)) {
        destroyObjects(job);
        return JobResult::Unsupported;
    }
    if (job->crop) {
        // The library's own placement of the crop: its corner on whole units, its size grown by
        // what the corner moved (and trimmed like the whole picture when trimming).
        const jpeg_transform_info& t = job->transform;
        job->plan.requested = job->cropRequest;
        job->plan.blockWidth = t.iMCU_sample_width;
        job->plan.blockHeight = t.iMCU_sample_height;
        job->plan.aligned = JpegCrop{t.x_crop_offset * static_cast<uint32_t>(t.iMCU_sample_width),
                                     t.y_crop_offset * static_cast<uint32_t>(t.iMCU_sample_height), t.output_width,
                                     t.output_height};
    }
    if (job->probe) {
        destroyObjects(job);
        return JobResult::Done;
    }
    jvirt_barray_ptr* sourceCoefficients = jpeg_read_coefficients(&job->source);
    job->destinationCreated = true;
    jpeg_create_compress(&job->destination);
    jpeg_copy_critical_parameters(&job->source, &job->destination);
    jvirt_barray_ptr* destinationCoefficients =
        jtransform_adjust_parameters(&job->source, &job->destination, sourceCoefficients, &job->transform);

    // The result is usually about as large as the source.
    job->sink.capacity = job->size + 4096;
    job->sink.buffer = static_cast<JOCTET*>(std::malloc(job->sink.capacity));
    if (!job->sink.buffer) ERREXIT1(&job->destination, JERR_OUT_OF_MEMORY, 10);
    job->sink.pub.init_destination = sinkInit;
    job->sink.pub.empty_output_buffer = sinkGrow;
    job->sink.pub.term_destination = sinkTerm;
    job->destination.dest = &job->sink.pub;

    jpeg_write_coefficients(&job->destination, destinationCoefficients);
    jcopy_markers_execute(&job->source, &job->destination, JCOPYOPT_ALL);
    jtransform_execute_transform(&job->source, &job->destination, sourceCoefficients, &job->transform);
    jpeg_finish_compress(&job->destination);
    jpeg_destroy_compress(&job->destination);
    job->destinationCreated = false;
    jpeg_finish_decompress(&job->source);
    jpeg_destroy_decompress(&job->source);
    job->sourceCreated = false;
    return JobResult::Done;
}

}  // namespace

JpegTransformCode jpegTransformForOrientation(int orientation) {
    switch (orientation) {
        case 2: return kJxformFlipH;
        case 3: return kJxformRot180;
        case 4: return kJxformFlipV;
        case 5: return kJxformTranspose;
        case 6: return kJxformRot90;
        case 7: return kJxformTransverse;
        case 8: return kJxformRot270;
        default: return kJxformNone;
    }
}

bool transformJpegBytes(const uint8_t* data, size_t size, JpegTransformCode code, bool trim, bool probe,
                        JpegEdgeInfo& edge, std::vector<uint8_t>& output, std::wstring& error) {
    return transformJpegBytes(data, size, code, trim, probe, nullptr, true, edge, nullptr, output, error);
}

bool transformJpegBytes(const uint8_t* data, size_t size, JpegTransformCode code, bool trim, bool probe,
                        const JpegCrop* crop, bool resetOrientation, JpegEdgeInfo& edge, JpegCropPlan* plan,
                        std::vector<uint8_t>& output, std::wstring& error) {
    output.clear();
    if (crop && (crop->width == 0 || crop->height == 0)) {
        error = kTextCropOutside;
        return false;
    }
    if (size >= kMaxJpegSourceBytes || code < kJxformNone || code > kJxformRot270) {
        error = kTextJpegTransformFailed;
        return false;
    }
    TransformJob* job = static_cast<TransformJob*>(std::calloc(1, sizeof(TransformJob)));
    if (!job) {
        error = kTextJpegTransformFailed;
        return false;
    }
    job->data = data;
    job->size = static_cast<unsigned long>(size);
    job->code = static_cast<JXFORM_CODE>(code);
    job->trim = trim;
    job->probe = probe;
    job->crop = crop != nullptr;
    if (crop) job->cropRequest = *crop;
    job->edge = edge;

    const JobResult result = runTransform(job);
    edge = job->edge;
    if (plan && crop && result == JobResult::Done) *plan = job->plan;
    bool ok = result == JobResult::Done;
    if (result == JobResult::LibraryError) {
        // The message turned into wide characters one by one, as the library wrote it.
        std::wstring text;
        for (const char* c = job->errors.message; *c; ++c) {
            text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*c)));
        }
        error = text.empty() ? std::wstring(kTextJpegTransformFailed) : text;
        // The library refuses a crop outside the picture in its own words.
        if (crop && job->errors.pub.msg_code == JERR_BAD_CROP_SPEC) error = kTextCropOutside;
    } else if (result == JobResult::Unsupported) {
        error = kTextUnsupportedTransform;
    } else if (result == JobResult::CropOutside) {
        error = kTextCropOutside;
    }
    if (ok && !probe) {
        try {
            output.assign(job->sink.buffer, job->sink.buffer + job->sink.used);
        } catch (const std::exception&) {
            error = kTextJpegTransformFailed;
            ok = false;
        }
        if (ok && resetOrientation) resetExifOrientation(output);
    }
    std::free(job->sink.buffer);
    std::free(job);
    return ok;
}

void resetExifOrientation(uint8_t* bytes, size_t n) {
    if (n < 6) return;
    size_t p = 2;  // after the start-of-image marker
    // Each round has the marker and its length inside the bytes (checked before moving on).
    while (bytes[p] == 0xFF) {
        const uint8_t m = bytes[p + 1];
        if (m == 0xD9 || m == 0xDA) return;  // end of image, start of scan
        const size_t length = readBe16(bytes + p + 2);
        const size_t next = p + length + 2;
        if (m == 0xE1 && length > 15 && next <= n && std::memcmp(bytes + p + 4, "Exif\0\0", 6) == 0) {
            uint8_t* tiff = bytes + p + 10;
            const bool little = tiff[0] == 0x49;
            const TiffBlock block(ByteView(tiff, length - 8), little);  // the TIFF bytes inside the segment
            if (const std::optional<uint64_t> entry = block.findEntry(block.firstDirectory(), kTiffTagOrientation, 256)) {
                uint8_t* value = tiff + *entry + 8;
                value[0] = little ? 1 : 0;
                value[1] = little ? 0 : 1;
                value[2] = 0;
                value[3] = 0;
                return;
            }
        }
        if (n < p + length + 6) return;  // no room for another marker and its length
        p = next;
    }
}

namespace {

// The source read whole; false (with the text) when it cannot be.
bool readJpegSource(const std::wstring& source, std::vector<uint8_t>& bytes, std::wstring& error) {
    bool read = false;
    try {
        read = readWholeFile(source, kMaxJpegSourceBytes, bytes);
    } catch (const std::exception&) {  // no memory for the source
    }
    if (!read) error = kTextCannotReadSource;
    return read;
}

// The coefficient transform that shows the stored picture as view transform t does.
bool codeForView(ViewTransform viewTransform, JpegTransformCode& code, std::wstring& /*error*/) {
    code = jpegTransformForOrientation(exifFromTransform(viewTransform));
    return true;
}

// Probe, refuse an inexact transform unless trimming, transform (and crop), write. The orientation
// is reset unless the picture is only cropped as stored.
bool rewriteJpeg(const std::wstring& source, const std::wstring& target, ViewTransform viewTransform, bool trim,
                 const JpegCrop* crop, JpegEdgeInfo& info, JpegCropPlan* plan, std::wstring& error) {
    info = JpegEdgeInfo{};
    std::vector<uint8_t> bytes;
    if (!readJpegSource(source, bytes, error)) return false;
    JpegTransformCode code = kJxformNone;
    if (!codeForView(viewTransform, code, error)) return false;
    const bool resetOrientation = crop == nullptr || code != kJxformNone;

    std::vector<uint8_t> output;
    if (!transformJpegBytes(bytes.data(), bytes.size(), code, trim, true, crop, resetOrientation, info, plan, output,
                            error))
        return false;
    if (!info.exact && !trim) {
        error = kTextNotBlockMultiple;
        return false;
    }
    if (!transformJpegBytes(bytes.data(), bytes.size(), code, trim, false, crop, resetOrientation, info, plan, output,
                            error))
        return false;
    bytes = std::vector<uint8_t>();  // the source copy is no longer needed while writing
    return writeViaTemporary(target, output, error);
}

}  // namespace

bool rewriteJpegLossless(const std::wstring& source, const std::wstring& target, ViewTransform viewTransform, bool trim,
                         JpegEdgeInfo* edge, std::wstring& error) {
    JpegEdgeInfo local;
    return rewriteJpeg(source, target, viewTransform, trim, nullptr, edge ? *edge : local, nullptr, error);
}

bool planJpegCrop(const std::wstring& source, ViewTransform viewTransform, const JpegCrop& crop, JpegCropPlan& plan,
                  std::wstring& error) {
    std::vector<uint8_t> bytes;
    if (!readJpegSource(source, bytes, error)) return false;
    JpegTransformCode code = kJxformNone;
    if (!codeForView(viewTransform, code, error)) return false;
    JpegEdgeInfo info;
    std::vector<uint8_t> none;
    return transformJpegBytes(bytes.data(), bytes.size(), code, true, true, &crop, false, info, &plan, none, error);
}

bool cropJpegLossless(const std::wstring& source, const std::wstring& target, ViewTransform viewTransform, bool trim,
                      const JpegCrop& crop, JpegEdgeInfo* edge, JpegCropPlan* plan, std::wstring& error) {
    JpegEdgeInfo local;
    return rewriteJpeg(source, target, viewTransform, trim, &crop, edge ? *edge : local, plan, error);
}

}  // namespace lumora
