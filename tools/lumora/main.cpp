// lumora: the loader on the command line.
//   lumora info [--frames] FILE            (the details panel's lines, then one line per frame)
//   lumora convert FILE OUT [--frame N]     (OUT: .pam or .png)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/dispatcher.h"
#include "image/text.h"
#include "metadata/details.h"
#include "save/view_transform.h"
#include "tools_output.h"

#ifdef _WIN32
#include <windows.h>
#include <objbase.h>
#endif

namespace {

using namespace lumora;

int usage() {
    std::fputs("usage: lumora info [--frames] FILE\n"
               "       lumora convert FILE OUT [--frame N]   (OUT ends in .pam or .png)\n",
               stderr);
    return 2;
}

void printLine(const std::wstring& line) { std::printf("%s\n", toUtf8(line).c_str()); }

bool load(const std::wstring& path, LoadedImage& image) {
    std::wstring failure;
    if (loadImage(path, true, image, failure)) return true;
    std::fprintf(stderr, "%s\n", toUtf8(failure).c_str());
    return false;
}

int info(const std::vector<std::wstring>& args) {
    bool frames = false;
    std::wstring path;
    for (const auto& a : args) {
        if (a == L"--frames") frames = true;
        else path = a;
    }
    if (path.empty()) return usage();
    LoadedImage image;
    if (!load(path, image)) return 1;
    for (const std::wstring& line : buildDetailsLines(image, 0)) printLine(line);
    if (frames) {
        for (size_t i = 0; i < image.frames.size(); ++i) {
            const Frame& f = image.frames[i];
            printLine(formatWide(L"frame %zu: %d x %d, %u ms", i, f.width, f.height, f.delayMs));
        }
    }
    return 0;
}

int convert(const std::vector<std::wstring>& args) {
    std::vector<std::wstring> positional;
    long frameIndex = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == L"--frame" && i + 1 < args.size()) frameIndex = std::wcstol(args[++i].c_str(), nullptr, 10);
        else positional.push_back(args[i]);
    }
    if (positional.size() != 2) return usage();
    LoadedImage image;
    if (!load(positional[0], image)) return 1;
    if (frameIndex < 0 || static_cast<size_t>(frameIndex) >= image.frames.size()) {
        std::fprintf(stderr, "frame %ld does not exist (the picture has %zu)\n", frameIndex, image.frames.size());
        return 1;
    }
    buildTransformTables();
    Frame upright;
    if (!applyViewTransform(image.frames[static_cast<size_t>(frameIndex)],
                            transformFromExif(static_cast<int32_t>(image.orientation)), upright)) {
        std::fprintf(stderr, "cannot transform the frame\n");
        return 1;
    }
    std::wstring error;
    if (!writeFrameFile(upright, positional[1], error)) {
        std::fprintf(stderr, "%s\n", toUtf8(error).c_str());
        return 1;
    }
    return 0;
}

int run(const std::vector<std::wstring>& args) {
    if (args.empty()) return usage();
    const std::vector<std::wstring> rest(args.begin() + 1, args.end());
    if (args[0] == L"info") return info(rest);
    if (args[0] == L"convert") return convert(rest);
    return usage();
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::vector<std::wstring> args(argv + 1, argv + argc);
    const int code = run(args);
    CoUninitialize();
    return code;
}
#else
int main(int argc, char** argv) {
    std::vector<std::wstring> args;
    for (int i = 1; i < argc; ++i) args.push_back(fromUtf8(argv[i]));
    return run(args);
}
#endif
