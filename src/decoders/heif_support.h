// Owners of libheif's objects and its error check, shared by the AVIF and HEIC decoders. Only
// files built with libheif include this.
#pragma once

#include <libheif/heif.h>

#include <memory>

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

}  // namespace lumora
