// Photoshop documents: the sections, the image resources, the flattened picture's raw and
// PackBits channels in every mode and depth, and the layers composed when it is missing.
// Documents over 4 megapixels are left out: PackBits lets a small input fill a large picture,
// whose decode time (not a fault) would stall the fuzzer.
#include <cstddef>
#include <cstdint>

#include "core/bytes.h"
#include "decoders/psd.h"
#include "fuzz_budget.h"

static int fuzzOne(const uint8_t* data, size_t size) {
    using namespace lumora;
    if (size >= 22 && uint64_t{readBe32(data + 14)} * readBe32(data + 18) > (1u << 22)) return 0;
    LoadedImage image;
    decodePsd(ByteView(data, size), image);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lumora::fuzzWithinBudget(fuzzOne, data, size);
}
