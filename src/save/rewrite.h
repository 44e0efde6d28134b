// Rewriting a picture in its own container: which loaded pictures may take that route, and the
// content test that sends JPEG files to the lossless coefficient transform. The re-encoding itself
// is the platform's (rewrite_win.h).
#pragma once

#include <cstdint>
#include <string>

#include "core/image_model.h"
#include "core/view_transform.h"
#include "save/lossless_jpeg.h"

namespace lumora {

// The platform's container formats that are rewritten in place.
inline constexpr Guid kContainerJpeg{0x19e4a5aa, 0x5662, 0x4fc5, {0xa0, 0xc0, 0x17, 0x58, 0x02, 0x8e, 0x10, 0x57}};
inline constexpr Guid kContainerPng{0x1b7cfaf4, 0x713f, 0x473c, {0xbb, 0xcd, 0x61, 0x37, 0x42, 0x5f, 0xae, 0xaf}};
inline constexpr Guid kContainerBmp{0x0af1d87e, 0xfcfe, 0x4188, {0xbd, 0xeb, 0xa7, 0x90, 0x64, 0x71, 0xcb, 0xe3}};
inline constexpr Guid kContainerTiff{0x163bcc30, 0xe2e9, 0x4f0b, {0x96, 0x1d, 0xa3, 0xe9, 0xfd, 0xb7, 0x88, 0xa3}};

// Rewrite modes: 0 lossless (a JPEG transform that is not exact fails), 1 lossless with the partial
// edge blocks of a JPEG trimmed, 2 re-encoded by the platform encoder, JPEG included.
enum RewriteMode : int32_t { kRewriteLossless = 0, kRewriteTrim = 1, kRewriteReencode = 2 };

// True for a picture the platform decoded from a JPEG, PNG, BMP or TIFF container that is not a
// camera's embedded preview.
bool canRewriteInOwnFormat(const LoadedImage& image);

// True when the file's first three bytes are FF D8 FF. A file that cannot be opened has zero bytes
// there; `opened` tells which it was.
bool startsAsJpeg(const std::wstring& path, bool* opened = nullptr);

// Builds without an imaging platform (not Windows; Windows has rewriteInOwnFormat of
// rewrite_win.h): the picture rewritten in its own format as "Save (lossless)" does it. JPEG
// content goes to the coefficient transform (kRewriteLossless exact only, kRewriteTrim trimming
// allowed); re-encoding (kRewriteReencode, and every other format) fails with its reason.
bool rewriteWithoutImagingPlatform(const std::wstring& source, const std::wstring& target, ViewTransform viewTransform, int mode,
                                   std::wstring& error, JpegEdgeInfo& edge);

inline constexpr wchar_t kTextCannotOpenSource[] = L"Cannot open the source file";
inline constexpr wchar_t kTextMultiFrame[] = L"Multi-frame images cannot be rewritten in place.";
inline constexpr wchar_t kTextNoEncoder[] = L"No encoder for this format";
inline constexpr wchar_t kTextEncoderInitFailed[] = L"Encoder init failed";
inline constexpr wchar_t kTextCannotReadFrame[] = L"Cannot read the frame";
inline constexpr wchar_t kTextCannotCreateFrame[] = L"Cannot create the frame";
inline constexpr wchar_t kTextFrameInitFailed[] = L"Frame init failed";
inline constexpr wchar_t kTextFrameCommitFailed[] = L"Frame commit failed";
inline constexpr wchar_t kTextCommitFailed[] = L"Commit failed";

}  // namespace lumora
