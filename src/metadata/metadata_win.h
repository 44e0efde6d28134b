// The metadata reader on WIC: the orientation probe and the walk over a frame's metadata query
// reader, whose values become MetadataValues and whose nested readers become MetadataBlocks.
#pragma once

#include <windows.h>
#include <wincodec.h>

#include <string>
#include <vector>

#include "core/image_model.h"
#include "metadata/metadata.h"

namespace lumora {

// Sets `orientation` from the first of the Exif, TIFF and XMP orientation values that lies in
// 1 to 8, and appends the frame's metadata lines. A frame without metadata changes nothing.
void readImageMetadata(IWICBitmapFrameDecode* frame, LoadedImage& image);
// The same on a query reader already obtained (the frame's root reader).
void readQueryReaderMetadata(IWICMetadataQueryReader* reader, LoadedImage& image);

// Appends the lines of `reader` and its nested readers; the walk of metadata.h on WIC.
void collectMetadataLines(IWICMetadataQueryReader* reader, const std::wstring& prefix,
                          std::vector<std::wstring>& lines, int depth);

// A query reader as a block: its enumerator gives the names, GetMetadataByName the values.
// False when the reader gives no enumerator.
bool metadataBlockOf(IWICMetadataQueryReader* reader, MetadataBlock& block);

// The integer at `path` of the reader (signed, unsigned and boolean variants); `defaultValue`
// when the reader is null, the value is missing or of another type.
int readMetadataInteger(IWICMetadataQueryReader* reader, const wchar_t* path, int defaultValue);

// The portable form of a variant; values of other types go through PropVariantToStringAlloc.
MetadataValue metadataValueOf(const PROPVARIANT& value);

}  // namespace lumora
