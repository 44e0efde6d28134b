// Amiga icons: DiskObject, NewIcons, GlowIcons, ARGB and OS 4 PNG icons.
#include <cstddef>
#include <cstdint>

#include "core/bytes.h"
#include "decoders/amiga_icon.h"
#include "load/platform.h"
#include "fuzz_budget.h"

static int fuzzOne(const uint8_t* data, size_t size) {
    using namespace lumora;
    // The PNG data goes to stb_image only when its header names a small picture, so the fuzzer
    // explores the icon container rather than stb_image's allocations.
    const EmbeddedDecodeFn smallPngOnly = [](const uint8_t* png, size_t length, Frame& frame) {
        if (length < 24 || static_cast<uint64_t>(readBe32(png + 16)) * readBe32(png + 20) > (1u << 20)) return false;
        return decodeEmbeddedWithStb(png, length, frame);
    };
    LoadedImage image;
    decodeAmigaIcon(ByteView(data, size), image, smallPngOnly);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lumora::fuzzWithinBudget(fuzzOne, data, size);
}
