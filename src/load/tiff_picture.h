// The loader's TIFF route: libtiff's pages with the details the platform route would give (the
// descriptive tags and Exif lines, the container the save commands rewrite), and the preview of a
// file that carries a reduced-resolution version of its picture.
#pragma once

#include <string>

#include "core/image_model.h"
#include "load/staged_load.h"

namespace lumora {

// Appends the file's pages to `image`. False when libtiff does not take the file: with
// `refusal` empty the file may go on to the other decoders; otherwise the file is damaged (a
// directory loop, a strip cut short) and `refusal` is the load's failure text.
bool loadTiffPicture(ByteView bytes, bool colorManagement, LoadedImage& image, std::wstring& refusal);

// The text a damaged file is refused with, from what libtiff found wrong.
std::wstring damagedTiffText(const std::wstring& problem);

// Sends the smallest reduced-resolution page or SubIFD of the file's first picture that still
// covers the request's view, converted like the full picture, to `preview`; nothing when the
// file has none (or it cannot be decoded: the full load then decides).
void sendTiffPreview(const StagedLoadRequest& request, const PreviewSink& preview);

}  // namespace lumora
