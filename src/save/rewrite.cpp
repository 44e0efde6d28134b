/*
 * Tests a decoded picture's container GUID and, separately, a file's leading bytes, so neither
 * answer depends on the file name's extension.
 */
#include "save/rewrite.h"

#include "core/file_replace.h"

namespace lumora {

bool canRewriteInOwnFormat(const LoadedImage& image) {
    if (!image.decodedByWic || image.isRawPreview) return false;
    const Guid& c = image.containerFormat;
    return c == kContainerJpeg || c == kContainerPng || c == kContainerBmp || c == kContainerTiff;
}

bool startsAsJpeg(const std::wstring& path, bool* opened) {
    uint8_t head[3] = {0, 0, 0};
    const FileOperations& files = fileOperations();
    FileHandle file = kNoFile;
    uint32_t code = 0;
    const bool open = files.openForReading(path, file, code);
    if (open) {
        // A read may return fewer bytes than asked, so reading continues at the offset reached; a
        // file of two bytes ends with got at 0 and head[2] still zero, which fails the signature
        // test.
        uint32_t got = 0, total = 0;
        while (total < 3 && files.read(file, head + total, 3 - total, got, code) && got > 0) total += got;
        files.close(file, code);
    }
    if (opened) *opened = open;
    return head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

}  // namespace lumora
