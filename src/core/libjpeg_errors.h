// libjpeg's error manager as this program uses it: a fatal error leaves the library with longjmp
// to the caller's setjmp, keeping the library's message. Only files built with libjpeg include
// this. No object with a destructor may live in any frame between that setjmp and the library
// call that fails.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace lumora {

struct JpegErrorManager {
    jpeg_error_mgr pub;  // first, so the library's pointer to it is a pointer to the whole
    jmp_buf recovery;
    int warnings;        // for callers that count them
    char message[JMSG_LENGTH_MAX];
};

// The error_exit of a JpegErrorManager: keeps the message and jumps back to `recovery`.
inline void onJpegFatalError(j_common_ptr cinfo) {
    JpegErrorManager* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    manager->message[0] = '\0';
    cinfo->err->format_message(cinfo, manager->message);
    manager->message[JMSG_LENGTH_MAX - 1] = '\0';
    longjmp(manager->recovery, 1);
}

}  // namespace lumora
