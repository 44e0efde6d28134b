/*
 * Sorts a caught exception by type, for a status text or for the log, by throwing it again inside
 * a local try block and letting the catch clauses pick the words.
 */
#include "viewer/boundary_win.h"

#include "core/memory_budget.h"
#include "core/text.h"
#include "viewer/settings.h"

namespace lumora {

std::wstring exceptionText(std::exception_ptr error, const wchar_t* otherText) {
    try {
        // Rethrowing a null pointer is undefined, so null is skipped and ends in otherText like
        // any other failure.
        if (error) std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return kNotEnoughMemoryText;
    } catch (...) {
    }
    return otherText;
}

void logEntryException(const wchar_t* where, std::exception_ptr error) noexcept {
    try {
        std::wstring detail = L"unknown exception";
        try {
            if (error) std::rethrow_exception(error);
        } catch (const std::bad_alloc&) {
            // Caught ahead of std::exception, its base class, which would otherwise log the what()
            // text instead.
            detail = kNotEnoughMemoryText;
        } catch (const std::exception& e) {
            detail = fromUtf8(e.what());
        } catch (...) {
        }
        logLine(std::wstring(L"Exception in ") + where, detail);
    } catch (...) {
        // No memory even for the log line: nothing more can be done here.
    }
}

}  // namespace lumora
