// Decoded pixels to a PNG, JPEG, BMP or TIFF file: PNG through libpng, the others through the
// platform's encoders.
#pragma once

#include <windows.h>
#include <wincodec.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "core/image_model.h"
#include "core/view_transform.h"
#include "save/encode_rules.h"
#include "save/png_writer.h"

namespace lumora {

// Encoder options: JPEG quality for pictures written from decoded pixels and for re-encoded JPEG
// files, and Deflate for TIFF.
inline constexpr float kEncodeJpegQuality = 0.92f;
inline constexpr float kRewriteJpegQuality = 0.95f;
inline constexpr BYTE kTiffDeflate = 6;  // WICTiffCompressionZIP

// What a caller of encodeFrameToFile may ask besides the format: how PNG is compressed, and a flag
// that stops the encoding (looked at between the steps and, for PNG, every few rows).
struct EncodeControl {
    PngOptions png = kSavePngOptions;
    const std::atomic<bool>* cancel = nullptr;
};

// Writes the frame in view transform t (0 to 7) to `target` as format 1 PNG, 2 JPEG, 3 BMP or 4
// TIFF (anything else is PNG), through a temporary file that replaces the target. PNG goes through
// the libpng writer (save/png_writer.h); JPEG, BMP and TIFF through the platform's encoders. JPEG
// is flattened onto white; the others get straight alpha. On false, `error` says why ("Cancelled"
// when the control's flag stopped it), the target is untouched and the temporary file is gone.
bool encodeFrameToFile(const Frame& frame, ViewTransform viewTransform, const std::wstring& target, int32_t format,
                       std::wstring& error, const EncodeControl& control = {});

// The imaging factory of the save paths: the calling thread's, unless a test has put another in its
// place for this thread (nullptr restores it).
IWICImagingFactory* savingFactory();
void setSavingFactory(IWICImagingFactory* factory);

// "message (0x%08X)" with an HRESULT.
std::wstring hresultText(const wchar_t* message, HRESULT hr);

// Writes one encoder option into a new frame's property bag; the result is the bag's.
HRESULT writeEncoderOption(IPropertyBag2* bag, const wchar_t* name, const VARIANT& value);
// The options of the program's encoders: JPEG at `jpegQuality` (0 to 1), TIFF with Deflate
// compression; other formats keep the encoder's defaults.
void writeEncoderOptions(IPropertyBag2* bag, bool jpeg, float jpegQuality, bool tiff);

}  // namespace lumora
