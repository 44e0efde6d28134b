// lumora: the loader and the savers on the command line.
//   lumora info [--frames] FILE            (the details panel's lines, then one line per frame)
//   lumora convert FILE OUT [--frame N]     (OUT: .pam or .png; on Windows also .jpg, .bmp and .tif)
//   lumora transform SRC DST (--rotate-right | --rotate-left | --flip-h | --flip-v | --view-transform N)...
//                    [--crop WxH+X+Y] [--trim | --reencode]
//                    (JPEG losslessly; on Windows also PNG, BMP and TIFF re-encoded; the crop JPEG only)
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/load_context.h"
#include "core/text.h"
#include "core/view_transform.h"
#include "load/dispatcher.h"
#include "core/memory_budget.h"
#include "metadata/details.h"
#include "save/lossless_jpeg.h"
#include "save/rewrite.h"
#include "tools_output.h"

#ifdef _WIN32
#include <windows.h>
#include <objbase.h>

#include "load/wic_win.h"
#include "save/encode_win.h"
#include "save/rewrite_win.h"
#endif

namespace {

using namespace lumora;

int usage() {
    std::fputs("usage: lumora info [--frames] FILE\n"
#ifdef _WIN32
               "       lumora convert FILE OUT [--frame N]   (OUT ends in .pam, .png, .jpg, .bmp or .tif)\n"
#else
               "       lumora convert FILE OUT [--frame N]   (OUT ends in .pam or .png)\n"
#endif
               "       lumora transform SRC DST (--rotate-right | --rotate-left | --flip-h | --flip-v |\n"
               "                        --view-transform N)... [--crop WxH+X+Y] [--trim | --reencode]\n"
               "                        (DST may be SRC; the crop, of the turned picture, JPEG only)\n"
               "       --memory-budget-mb N with any of them: the memory one loaded picture may take\n",
               stderr);
    return 2;
}

void printLine(const std::wstring& line) { std::printf("%s\n", toUtf8(line).c_str()); }

bool load(const std::wstring& path, LoadedImage& image, const LoadContext& context = LoadContext()) {
    std::wstring failure;
    if (loadImage(path, true, image, failure, context)) return true;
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
    // A picture cut short by the memory budget says so (as the status line does).
    if (image.framesLimitedByMemory) printLine(framesShownText(image) + L": memory limit");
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
    bool frameNamed = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == L"--frame" && i + 1 < args.size()) {
            frameIndex = std::wcstol(args[++i].c_str(), nullptr, 10);
            frameNamed = true;
        } else {
            positional.push_back(args[i]);
        }
    }
    if (positional.size() != 2) return usage();
    LoadedImage image;
    {
        LoadContext context;
        // Without --frame the file's default picture: the first frame, or the picture an animated
        // PNG shows to readers that do not animate.
        if (!frameNamed) context.maxFrames = 1;
        // The picture is written at its own size or not at all: never reduced to fit the budget.
        context.fullSizeOnly = true;
        if (!load(positional[0], image, context)) return 1;
    }
    if (frameIndex < 0 || static_cast<size_t>(frameIndex) >= image.frames.size()) {
        std::fprintf(stderr, "frame %ld does not exist (the picture has %zu)\n", frameIndex, image.frames.size());
        return 1;
    }
    const Frame& frame = image.frames[static_cast<size_t>(frameIndex)];
    const ViewTransform upright = transformFromExif(static_cast<int32_t>(image.orientation));
    std::wstring error;
#ifdef _WIN32
    // The platform's encoders, as "Save as" writes the shown frame; PNG goes through libpng below
    // with the same rules, many times faster than the platform's encoder on a large picture.
    const std::wstring outputExtension = fileExtension(positional[1]);
    if (const auto format = formatFromExtension(outputExtension); format && *format != kPng) {
        if (encodeFrameToFile(frame, upright, positional[1], *format, error)) return 0;
        std::fprintf(stderr, "%s\n", toUtf8(error).c_str());
        return 1;
    }
#endif
    // An upright frame is written as it is; only a turned one needs a turned copy.
    Frame turned;
    if (upright != ViewTransform::Identity && !applyViewTransform(frame, upright, turned)) {
        std::fprintf(stderr, "cannot transform the frame\n");
        return 1;
    }
    if (!writeFrameFile(upright != ViewTransform::Identity ? turned : frame, positional[1], error)) {
        std::fprintf(stderr, "%s\n", toUtf8(error).c_str());
        return 1;
    }
    return 0;
}


// "WxH+X+Y" as jpegtran's -crop takes it (all four given, the size at least 1).
bool parseCrop(const std::wstring& text, JpegCrop& crop) {
    unsigned long values[4] = {};
    const wchar_t separators[3] = {L'x', L'+', L'+'};
    const wchar_t* p = text.c_str();
    for (int i = 0; i < 4; ++i) {
        if (*p < L'0' || *p > L'9') return false;
        wchar_t* end = nullptr;
        values[i] = std::wcstoul(p, &end, 10);
        if (values[i] > 0x7FFFFFFFul) return false;
        p = end;
        if (i < 3) {
            if (*p != separators[i] && !(i == 0 && *p == L'X')) return false;
            ++p;
        }
    }
    if (*p != L'\0' || values[0] == 0 || values[1] == 0) return false;
    crop = JpegCrop{static_cast<uint32_t>(values[2]), static_cast<uint32_t>(values[3]), static_cast<uint32_t>(values[0]),
                    static_cast<uint32_t>(values[1])};
    return true;
}

void explainEdges(const JpegEdgeInfo& edge) {
    std::fprintf(stderr, "JPEG block %d x %d; trimming (--trim) drops %u px at the left or right edge and %u px "
                         "at the top or bottom edge\n",
                 edge.blockWidth, edge.blockHeight, edge.dropX, edge.dropY);
}

// The crop (after the view transform) goes through the lossless transform of JPEG files alone.
int cropTransform(const std::wstring& source, const std::wstring& target, ViewTransform viewTransform, int mode,
                  const JpegCrop& crop) {
    if (mode == 2 || !startsAsJpeg(source)) {
        std::fprintf(stderr, "%s\n", mode == 2 ? "a crop is never re-encoded" : "lossless crop needs a JPEG file");
        return 1;
    }
    std::wstring error;
    JpegEdgeInfo edge;
    JpegCropPlan plan;
    if (cropJpegLossless(source, target, viewTransform, mode == 1, crop, &edge, &plan, error)) {
        // Where the crop went when its corner had to move to whole blocks.
        if (plan.moved()) {
            std::fprintf(stderr, "crop aligned to JPEG blocks of %d x %d: %ux%u+%u+%u\n", plan.blockWidth,
                         plan.blockHeight, plan.aligned.width, plan.aligned.height, plan.aligned.x, plan.aligned.y);
        }
        return 0;
    }
    std::fprintf(stderr, "%s\n", toUtf8(error).c_str());
    if (!edge.exact && mode == 0) explainEdges(edge);
    return 1;
}

int transform(const std::vector<std::wstring>& args) {
    const TransformTables& tables = transformTables();
    std::vector<std::wstring> positional;
    ViewTransform viewTransform = ViewTransform::Identity;
    bool haveTransform = false;
    int mode = 0;
    bool cropping = false;
    JpegCrop crop;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::wstring& a = args[i];
        std::optional<ViewTransform> step;
        if (a == L"--crop") {
            if (i + 1 >= args.size() || !parseCrop(args[++i], crop)) return usage();
            cropping = true;
            continue;
        }
        if (a == L"--rotate-right") step = tables.rotateRight;
        else if (a == L"--rotate-left") step = tables.rotateLeft;
        else if (a == L"--flip-h") step = tables.flipHorizontal;
        else if (a == L"--flip-v") step = tables.flipVertical;
        else if (a == L"--view-transform" && i + 1 < args.size()) {
            wchar_t* end = nullptr;
            const long n = std::wcstol(args[++i].c_str(), &end, 10);
            if (end == args[i].c_str() || *end != L'\0' || n < 0 || n > 7) return usage();
            step = viewTransformAt(static_cast<uint32_t>(n));
        } else if (a == L"--trim") mode = 1;
        else if (a == L"--reencode") mode = 2;
        else if (a.size() > 1 && a[0] == L'-' && a[1] == L'-') return usage();
        else positional.push_back(a);
        if (step) {  // steps apply in the order given, as in the viewer
            viewTransform = composeTransforms(viewTransform, *step);
            haveTransform = true;
        }
    }
    if (positional.size() != 2 || !(haveTransform || cropping)) return usage();
    if (cropping) return cropTransform(positional[0], positional[1], viewTransform, mode, crop);
    std::wstring error;
    JpegEdgeInfo edge;
#ifdef _WIN32
    // As the viewer saves: the orientation tag is reset when the picture had one other than 1.
    bool resetOrientation = false;
    {
        LoadedImage image;
        std::wstring ignored;
        if (loadImage(positional[0], false, image, ignored)) resetOrientation = image.orientation != 1;
    }
    if (rewriteInOwnFormat(positional[0], positional[1], viewTransform, resetOrientation, mode, error, &edge)) return 0;
#else
    if (rewriteWithoutImagingPlatform(positional[0], positional[1], viewTransform, mode, error, edge)) return 0;
#endif
    std::fprintf(stderr, "%s\n", toUtf8(error).c_str());
    if (!edge.exact && mode == 0) explainEdges(edge);
    return 1;
}

int run(std::vector<std::wstring> args) {
    // --memory-budget-mb N, anywhere: the memory one loaded picture may take (the viewer's
    // MemoryBudgetMB setting).
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] != L"--memory-budget-mb") continue;
        wchar_t* end = nullptr;
        const long mb = std::wcstol(args[i + 1].c_str(), &end, 10);
        if (end == args[i + 1].c_str() || *end != L'\0' || mb < 0) return usage();
        setMemoryBudgetFromSetting(static_cast<int32_t>(std::min<long>(mb, INT32_MAX)));
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        break;
    }
    if (args.empty()) return usage();
    const std::vector<std::wstring> rest(args.begin() + 1, args.end());
    if (args[0] == L"info") return info(rest);
    if (args[0] == L"convert") return convert(rest);
    if (args[0] == L"transform") return transform(rest);
    return usage();
}

// Nothing thrown ends the program through terminate(): out of memory is a failure with its text.
int guardedRun(const std::vector<std::wstring>& args) {
    try {
        return run(args);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s\n", toUtf8(kNotEnoughMemoryText).c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    return 1;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::vector<std::wstring> args(argv + 1, argv + argc);
    const int code = guardedRun(args);
    releaseWicFactory();
    CoUninitialize();
    return code;
}
#else
int main(int argc, char** argv) {
    std::vector<std::wstring> args;
    for (int i = 1; i < argc; ++i) args.push_back(fromUtf8(argv[i]));
    return guardedRun(args);
}
#endif
