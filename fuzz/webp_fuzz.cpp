// WebP stills and animations through libwebp and its animation decoder, and a still's scaled
// decode. Pictures over 4 megapixels are left out: they are valid, and their decode time (not a
// fault) would stall the fuzzer.
#include <webp/decode.h>

#include <cstddef>
#include <cstdint>

#include "decoders/webp.h"
#include "decoders/webp_scaled.h"
#include "fuzz_budget.h"

namespace {

int fuzzOne(const uint8_t* data, size_t size) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data, size, &features) == VP8_STATUS_OK &&
        int64_t{features.width} * features.height > (int64_t{1} << 22)) {
        return 0;
    }
    lumora::LoadedImage image;
    lumora::decodeWebp(lumora::ByteView(data, size), image);
    // A third of the size each way (at least one pixel).
    lumora::LoadedImage scaled;
    if (WebPGetFeatures(data, size, &features) == VP8_STATUS_OK) {
        lumora::decodeWebpScaled(lumora::ByteView(data, size), features.width / 3 + 1, features.height / 3 + 1, scaled);
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lumora::fuzzWithinBudget(fuzzOne, data, size);
}
