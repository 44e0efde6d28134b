// Printing through the host's Lister menu (ListPrint, ListPrintW): the picture as the window shows
// it (view transform, frame or page), fitted into the printable area within the host's margins,
// centred, reduced to the printer's pixels by area averaging, as one page of a job named after
// the file.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace lumora {

// The printer calls the tests replace (a metafile or file device context instead of a printer,
// jobs that are refused). createPrinterDC gets the printer's name, empty for the default printer.
struct PrintCalls {
    HDC (*createPrinterDC)(const std::wstring& printer);
    int (*startDoc)(HDC dc, const DOCINFOW* job);
    int (*startPage)(HDC dc);
    int (*endPage)(HDC dc);
    int (*endDoc)(HDC dc);
    int (*abortDoc)(HDC dc);
    void (*deleteDC)(HDC dc);
};
PrintCalls& printCalls();
// The platform's own calls back.
void resetPrintCalls();

// The host's answers: 0 printed, 1 not (the reason goes to the diagnostic log).
inline constexpr int kPrintOk = 0;
inline constexpr int kPrintError = 1;

// The status line while a print of the window runs, and before the reason when it fails.
inline constexpr const wchar_t* kPrintingText = L"Printing...";
inline constexpr const wchar_t* kPrintFailedText = L"Print failed: ";

// The picture is prepared and printed on a thread of its own, never on the host's: the host's
// call waits this long for the print's own answer (a missing printer or a refused job answer in
// time), then answers 0 while the print goes on; a later failure is logged and, while the window
// is there, shown in its status line. Tests set it (0: answer at once; long: the print's answer).
inline constexpr uint32_t kPrintAnswerWaitMs = 30;
uint32_t& printAnswerWaitMs();

// `listWindow` is the viewer window the host opened for `file` (its picture is printed as shown);
// for another window the file is loaded afresh, upright. `printer` may be null or empty for the
// default printer; `margins` (1/100 mm from the paper's edges) may be null for none. Flags are
// not used.
int listPrintW(HWND listWindow, const wchar_t* file, const wchar_t* printer, int flags, const RECT* margins);
int listPrintAnsi(HWND listWindow, const char* file, const char* printer, int flags, const RECT* margins);

}  // namespace lumora
