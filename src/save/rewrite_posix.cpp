// Rewriting in the file's own format where no imaging platform exists.
#include "save/lossless_jpeg.h"
#include "save/rewrite.h"

namespace lumora {

bool rewriteWithoutImagingPlatform(const std::wstring& source, const std::wstring& target, ViewTransform viewTransform, int mode,
                                   std::wstring& error, JpegEdgeInfo& edge) {
    // The decision rests on the content: the first three bytes (zero when the file cannot be read).
    bool opened = false;
    if (startsAsJpeg(source, &opened) && mode != kRewriteReencode) {
        return rewriteJpegLossless(source, target, viewTransform, mode == kRewriteTrim, &edge, error);
    }
    error = opened ? L"Re-encoding needs the Windows imaging platform, which this build does not have; "
                     L"only JPEG files are transformed (losslessly)."
                   : kTextCannotReadSource;
    return false;
}

}  // namespace lumora
