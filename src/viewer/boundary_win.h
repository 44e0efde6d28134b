// The one place where exceptions stop: every entry from the host (the exports, the window
// procedure with its timers) and every thread the plugin starts runs its work through
// guardEntry, so nothing thrown below ever reaches the host or ends a thread by terminate().
#pragma once

#include <exception>
#include <new>
#include <string>
#include <utility>

namespace lumora {

// Appends "Exception in WHERE" with the exception's text (kNotEnoughMemoryText for
// std::bad_alloc) to the diagnostic log; never throws.
void logEntryException(const wchar_t* where, std::exception_ptr error) noexcept;

// The text a failure of that kind shows: kNotEnoughMemoryText for std::bad_alloc, otherwise
// `otherText`.
std::wstring exceptionText(std::exception_ptr error, const wchar_t* otherText);

// Runs `work` and returns its result; on any exception logs it and returns `failed` after
// calling onFailure(exception) (which must not throw either; its exceptions are swallowed).
template <class Result, class Work, class OnFailure>
Result guardEntry(const wchar_t* where, Result failed, Work&& work, OnFailure&& onFailure) noexcept {
    try {
        return work();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        logEntryException(where, error);
        try {
            onFailure(error);
        } catch (...) {
        }
        return failed;
    }
}

template <class Result, class Work>
Result guardEntry(const wchar_t* where, Result failed, Work&& work) noexcept {
    return guardEntry(where, failed, std::forward<Work>(work), [](std::exception_ptr) {});
}

}  // namespace lumora
