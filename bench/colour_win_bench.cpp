// The colour engine under Wine against the platform decode of the same picture:
//   colour_win_bench PICTURE.png
// The PNG (24 MP, with an embedded profile) is decoded by the loader without colour management,
// then its pixels converted from its profile to sRGB by a fresh converter (transform built
// inside the timing); best of three each. Prints "colour conversion (Wine): R x (goal <= 0.3)".
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "colour/colour_engine.h"
#include "core/file_io.h"
#include "decoders/embedded_profile.h"
#include "load/dispatcher.h"
#include "load/wic_win.h"

namespace {

using namespace lumora;

double nowMs() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: colour_win_bench PICTURE.png\n", stderr);
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::vector<uint8_t> file;
    if (!readFileForLoad(argv[1], file)) return 1;
    const std::vector<uint8_t> profile = pngIccProfile(ByteView(file));
    if (profile.empty()) {
        std::fputs("the picture carries no profile\n", stderr);
        return 1;
    }
    double decodeBest = 1e12, convertBest = 1e12;
    for (int round = 0; round < 3; ++round) {
        LoadedImage image;
        std::wstring failure;
        double t0 = nowMs();
        if (!loadImage(argv[1], false, image, failure)) {
            std::fputs("cannot load the picture\n", stderr);
            return 1;
        }
        decodeBest = std::min(decodeBest, nowMs() - t0);
        t0 = nowMs();
        ColourConverter converter;
        if (!converter.convertFrame(ByteView(profile), image.frames.front())) return 1;
        convertBest = std::min(convertBest, nowMs() - t0);
    }
    std::printf("colour conversion (Wine): %.3f x (goal <= 0.3)  [decode %.0f ms, convert %.0f ms]\n",
                convertBest / decodeBest, decodeBest, convertBest);
    releaseWicFactory();
    CoUninitialize();
    return 0;
}
