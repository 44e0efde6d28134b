#include "viewer/print_win.h"

#include <objbase.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/area_scale.h"
#include "core/load_context.h"
#include "core/memory_budget.h"
#include "core/text.h"
#include "core/view_transform.h"
#include "load/dispatcher.h"
#include "load/wic_win.h"
#include "viewer/clipboard.h"
#include "viewer/loader_win.h"
#include "viewer/paint_win.h"
#include "viewer/print_layout.h"
#include "viewer/save_job_win.h"
#include "viewer/settings.h"
#include "viewer/view_win.h"

namespace lumora {

namespace {

HDC createPrinterWithPlatform(const std::wstring& printer) {
    std::wstring name = printer;
    if (name.empty()) {
        // The default printer as "name,driver,port".
        wchar_t device[512] = {};
        GetProfileStringW(L"windows", L"device", L"", device, 512);
        name = device;
        const size_t comma = name.find(L',');
        if (comma != std::wstring::npos) name.resize(comma);
    }
    if (name.empty()) return nullptr;
    return CreateDCW(L"WINSPOOL", name.c_str(), nullptr, nullptr);
}

void deleteWithPlatform(HDC dc) { DeleteDC(dc); }

int startDocWithPlatform(HDC dc, const DOCINFOW* job) { return StartDocW(dc, job); }
int startPageWithPlatform(HDC dc) { return StartPage(dc); }
int endPageWithPlatform(HDC dc) { return EndPage(dc); }
int endDocWithPlatform(HDC dc) { return EndDoc(dc); }
int abortDocWithPlatform(HDC dc) { return AbortDoc(dc); }

constexpr PrintCalls kPlatformPrintCalls{createPrinterWithPlatform, startDocWithPlatform, startPageWithPlatform,
                                         endPageWithPlatform,       endDocWithPlatform,   abortDocWithPlatform,
                                         deleteWithPlatform};

// The picture to print: premultiplied BGRA, top-down, with its owner when it was made here.
struct PrintSource {
    const uint8_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    LoadedImage image;  // a picture loaded for the print
    Frame turned;       // the frame in the view's transform
};

ViewerWindow* viewerWindowOf(HWND window) {
    if (!window || !IsWindow(window)) return nullptr;
    wchar_t name[64] = {};
    if (!GetClassNameW(window, name, 64) || std::wcscmp(name, kViewerClassName) != 0) return nullptr;
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != GetCurrentProcessId()) return nullptr;
    return reinterpret_cast<ViewerWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// On the print's thread: the frame as the window shows it.
bool turnedForPrint(const Frame& frame, ViewTransform transform, PrintSource& source, std::wstring& why) {
    const Frame* shown = &frame;
    if (transform != ViewTransform::Identity) {
        if (!applyViewTransform(frame, transform, source.turned)) {
            why = kNotEnoughMemoryText;
            return false;
        }
        shown = &source.turned;
    }
    source.pixels = shown->pixels.data();
    source.width = shown->width;
    source.height = shown->height;
    return source.width > 0 && source.height > 0;
}

// On the print's thread, for a file no window shows: the file, upright by its orientation.
bool loadForPrint(const std::wstring& file, const LoadContext& context, PrintSource& source, std::wstring& why) {
    if (!loadImage(file, true, source.image, why, context) || source.image.frames.empty()) return false;
    return turnedForPrint(source.image.frames[0], transformFromExif(static_cast<int32_t>(source.image.orientation)),
                          source, why);
}

PrinterPage pageOf(HDC dc) {
    PrinterPage page;
    page.paperWidth = GetDeviceCaps(dc, PHYSICALWIDTH);
    page.paperHeight = GetDeviceCaps(dc, PHYSICALHEIGHT);
    page.offsetX = GetDeviceCaps(dc, PHYSICALOFFSETX);
    page.offsetY = GetDeviceCaps(dc, PHYSICALOFFSETY);
    page.printableWidth = GetDeviceCaps(dc, HORZRES);
    page.printableHeight = GetDeviceCaps(dc, VERTRES);
    page.dpiX = GetDeviceCaps(dc, LOGPIXELSX);
    page.dpiY = GetDeviceCaps(dc, LOGPIXELSY);
    return page;
}

// The opaque pixels that go to the printer: the picture reduced to the place's size by area
// averaging when it is larger (the printer then draws them one to one), or as it is when it is
// smaller (the printer enlarges it), flattened onto the paper's white.
bool printPixels(const PrintSource& source, const PixelRect& place, std::vector<uint8_t>& out, int32_t& width,
                 int32_t& height) {
    width = source.width;
    height = source.height;
    const PixelsIn in{source.pixels, source.width, source.height, static_cast<size_t>(source.width) * 4};
    if (place.width() < source.width && place.height() < source.height) {
        try {
            allocateWorking(out, static_cast<size_t>(place.width()) * static_cast<size_t>(place.height()) * 4);
            const PixelsOut target{out.data(), place.width(), place.height(), static_cast<size_t>(place.width()) * 4};
            if (scaleAreaOnThreads(in, target, displayScalingThreads())) {
                width = place.width();
                height = place.height();
                flattenOntoWhite(out.data(), out.size() / 4, out.data());
                return true;
            }
        } catch (const std::bad_alloc&) {
            // No room for the reduced copy: the printer reduces the picture itself.
        }
    }
    try {
        allocateWorking(out, static_cast<size_t>(source.width) * static_cast<size_t>(source.height) * 4);
    } catch (const std::bad_alloc&) {
        return false;
    }
    flattenOntoWhite(source.pixels, out.size() / 4, out.data());
    return true;
}

int failed(const std::wstring& file, const std::wstring& why) {
    logLine(L"Print failed", file + L": " + why);
    return kPrintError;
}

std::wstring lastErrorText(const wchar_t* what) {
    const DWORD e = GetLastError();
    const uint32_t code = static_cast<int32_t>(e) <= 0 ? e : ((e & 0xFFFF) | 0x80070000u);
    return std::wstring(what) + formatWide(L" (0x%08X)", code);
}

}  // namespace

PrintCalls& printCalls() {
    static PrintCalls calls = kPlatformPrintCalls;
    return calls;
}

void resetPrintCalls() { printCalls() = kPlatformPrintCalls; }

namespace {

// What the host asked for, kept by the print's thread.
struct PrintOrder {
    std::wstring file;
    std::wstring printer;
    bool hasMargins = false;
    PrintMargins margins;
};

// On the print's thread: the picture through the printer calls as one page. The host's answer;
// a failure's reason goes to the log and `why`.
int printPicture(const PrintOrder& order, const PrintSource& source, std::wstring& why) {
    const auto fail = [&](std::wstring text) {
        why = std::move(text);
        return failed(order.file, why);
    };
    const PrintCalls& calls = printCalls();
    const HDC dc = calls.createPrinterDC(order.printer);
    if (!dc) return fail(lastErrorText(order.printer.empty() ? L"No default printer" : L"Cannot open the printer"));
    struct DeviceOwner {
        HDC dc;
        ~DeviceOwner() { printCalls().deleteDC(dc); }
    } owner{dc};

    const PrintMargins m = order.hasMargins ? order.margins : PrintMargins{};
    const PixelRect place = fitCentred(printArea(pageOf(dc), m), source.width, source.height);
    if (place.empty()) return fail(L"The margins leave no room on the page");
    std::vector<uint8_t> pixels;
    int32_t width = 0, height = 0;
    if (!printPixels(source, place, pixels, width, height)) return fail(kNotEnoughMemoryText);

    const std::wstring jobName = fileNameOf(order.file);
    DOCINFOW job{};
    job.cbSize = sizeof(job);
    job.lpszDocName = jobName.c_str();
    if (calls.startDoc(dc, &job) <= 0) return fail(lastErrorText(L"The printer refused the job"));
    if (calls.startPage(dc) <= 0) {
        std::wstring text = lastErrorText(L"The printer refused the page");
        calls.abortDoc(dc);
        return fail(std::move(text));
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // rows top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    SetStretchBltMode(dc, HALFTONE);
    SetBrushOrgEx(dc, 0, 0, nullptr);
    const int drawn = StretchDIBits(dc, place.left, place.top, place.width(), place.height(), 0, 0, width, height,
                                    pixels.data(), &info, DIB_RGB_COLORS, SRCCOPY);
    if (drawn == 0 || drawn == static_cast<int>(GDI_ERROR)) {
        std::wstring text = lastErrorText(L"The printer did not take the picture");
        calls.abortDoc(dc);
        return fail(std::move(text));
    }
    if (calls.endPage(dc) <= 0 || calls.endDoc(dc) <= 0) {
        std::wstring text = lastErrorText(L"The print job did not finish");
        calls.abortDoc(dc);
        return fail(std::move(text));
    }
    return kPrintOk;
}

// The print's answer, shared by its thread and the host's call that waits a moment for it.
struct PrintAnswer {
    std::atomic<int> result{-1};  // -1 while the print runs
};

// The host's answer: the print's own when it ends within the wait (a refused job, no printer),
// else kPrintOk: the print goes on, and a later failure is logged (and shown in the window).
int answerFor(const std::shared_ptr<PrintAnswer>& answer) {
    const ULONGLONG deadline = GetTickCount64() + printAnswerWaitMs();
    for (;;) {
        const int result = answer->result.load();
        if (result >= 0) return result;
        if (GetTickCount64() >= deadline) return kPrintOk;
        Sleep(1);
    }
}

}  // namespace

uint32_t& printAnswerWaitMs() {
    static uint32_t ms = kPrintAnswerWaitMs;
    return ms;
}

int listPrintW(HWND listWindow, const wchar_t* fileText, const wchar_t* printerText, int, const RECT* margins) {
    PrintOrder order;
    order.file = fileText ? fileText : L"";
    order.printer = printerText ? printerText : L"";
    if (margins) {
        order.hasMargins = true;
        order.margins = PrintMargins{margins->left, margins->top, margins->right, margins->bottom};
    }
    auto answer = std::make_shared<PrintAnswer>();
    ViewerWindow* viewer = viewerWindowOf(listWindow);
    if (viewer && viewer->displayBits && viewer->bitmapWidth == viewer->displayWidth &&
        viewer->bitmapHeight == viewer->displayHeight && viewer->displayWidth > 0 && viewer->displayHeight > 0) {
        // The picture as the window shows it: its frame, read in place by a job of the window's
        // (kept for it when the picture goes), turned on the job's thread.
        if (saveRunning(*viewer)) return failed(order.file, kStillSavingText);
        const size_t index = shownFrameIndex(*viewer);
        if (index >= viewer->image.frames.size()) return failed(order.file, kStillLoadingText);
        const Frame* frame = &viewer->image.frames[index];
        const ViewTransform transform = viewer->viewTransform;
        auto job = std::make_shared<SaveJob>();
        job->target = order.file;
        job->busyText = kPrintingText;
        job->landed = [answer](ViewerWindow& window, SaveJob& done) {
            if (answer->result.load() == kPrintError) showMessage(window, kPrintFailedText + done.result.error);
        };
        const bool started = startSaveJob(*viewer, job, true, [order, frame, transform, answer](SaveJob& j) {
            PrintSource source;
            std::wstring why;
            const int result = turnedForPrint(*frame, transform, source, why) ? printPicture(order, source, why)
                                                                                : failed(order.file, why);
            // Logged already: the save's own report stays quiet.
            j.result.ok = true;
            j.result.error = why;
            answer->result.store(result);
        });
        if (!started) return failed(order.file, L"Cannot start printing");
        return answerFor(answer);
    }
    if (viewer && viewer->loading) return failed(order.file, kStillLoadingText);
    // Not a window showing the picture: the file is loaded and printed on a thread of its own.
    const bool started = startDetachedJob(L"ListPrintW", [order, answer] {
        const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        int result = kPrintError;
        {
            // The print's own context (nothing cancels it; the process's budget), under which the
            // printing's buffers are held too.
            const LoadContext context;
            const LoadContextInUse inUse(context);
            const LoadBudget budget;
            PrintSource source;
            std::wstring why;
            result = loadForPrint(order.file, context, source, why) ? printPicture(order, source, why)
                                                                     : failed(order.file, why);
        }
        releaseWicFactory();
        if (SUCCEEDED(com)) CoUninitialize();
        answer->result.store(result);
    });
    if (!started) return failed(order.file, L"Cannot start printing");
    return answerFor(answer);
}

int listPrintAnsi(HWND listWindow, const char* file, const char* printer, int flags, const RECT* margins) {
    const auto wide = [](const char* text) {
        if (!text) return std::wstring();
        const int count = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
        if (count <= 1) return std::wstring();
        std::wstring out(static_cast<size_t>(count), L'\0');
        MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), count);
        out.resize(static_cast<size_t>(count - 1));
        return out;
    };
    const std::wstring f = wide(file), p = wide(printer);
    return listPrintW(listWindow, f.c_str(), p.c_str(), flags, margins);
}

}  // namespace lumora
