// Owners of libheif's objects, its error check and the decode of one picture, shared by the
// AVIF and HEIC decoders. Only files built with libheif include this.
#pragma once

#include <libheif/heif.h>

#include <cstdint>
#include <memory>

#include "core/decode_threads.h"
#include "core/image_model.h"

namespace lumora {

struct HeifContextDeleter {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HeifHandleDeleter {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct HeifImageDeleter {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct HeifOptionsDeleter {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

inline bool heifOk(const heif_error& e) { return e.code == heif_error_Ok; }

// The tiles of a grid picture decode on the threads DecodeThreads allows (libheif's 0: on the
// calling thread alone). libheif 1.15 gives each tile's libde265 decoder one worker thread and
// lets dav1d choose its own.
inline void useDecodeThreads(heif_context* context) {
    const unsigned threads = DecodeThreads::current();
    heif_context_set_max_decoding_threads(context, threads > 1 ? static_cast<int>(threads) : 0);
    noteDecodeThreads(threads);
}

// One picture of the file (`file`: all its bytes; `item`: the picture's item), cropped, turned and mirrored as the container
// says for every sample depth, as premultiplied BGRA, its straight colours converted from
// `profile` by the thread's colour step (finishStraightFrame). YCbCr pictures are converted here
// (ycbcr.h: chroma interpolated from the file's siting), other ones by libheif; samples deeper
// than 8 bits rounded. False when its size passes `maxPixels` or the frame limit (checked before
// anything is decoded) or the library refuses it. The planes libheif and its codec make are
// held against the load's budget (an estimate) during the decode; the load's cancel flag is
// looked at before and after it (one libheif decode cannot be stopped).
bool decodeHeifPicture(ByteView file, heif_item_id item, heif_image_handle* handle, uint64_t maxPixels, ByteView profile,
                       Frame& frame);

}  // namespace lumora
