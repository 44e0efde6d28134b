// A JPEG's APP2 profile segments and a PNG's iCCP chunk, then the colour engine on whatever
// profile they give (Little CMS reading profile bytes from the file).
#include <cstddef>
#include <cstdint>

#include "colour/colour_engine.h"
#include "decoders/embedded_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lumora;
    const ByteView bytes(data, size);
    const std::vector<uint8_t> jpeg = jpegIccProfile(bytes);
    const std::vector<uint8_t> png = pngIccProfile(bytes);
    // The segments' payloads never add up to more than the file.
    if (jpeg.size() > size || png.size() > kMaxEmbeddedProfileBytes) __builtin_trap();
    ColourConverter converter;
    for (const std::vector<uint8_t>* profile : {&jpeg, &png}) {
        if (profile->empty()) continue;
        Frame frame{2, 2, 100, {10, 20, 30, 255, 0, 0, 0, 0, 200, 100, 50, 128, 255, 255, 255, 255}};
        converter.convertFrame(ByteView(*profile), frame);
        if (frame.pixels[7] != 0 || frame.pixels[11] != 128) __builtin_trap();  // alpha kept
        uint8_t cmyk[8] = {0, 0, 0, 0, 255, 128, 64, 32}, bgra[8] = {};
        converter.convertCmyk(ByteView(*profile), cmyk, 2, true, bgra);
    }
    return 0;
}
