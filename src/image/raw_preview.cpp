#include "image/raw_preview.h"

namespace lumora {

// The preview scan arrives with the RAW decoder; until then RAW files go on down the chain.
bool decodeRawPreview(const std::wstring&, LoadedImage&, const ImagingPlatform&) { return false; }

}  // namespace lumora
