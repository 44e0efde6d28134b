// A stand-in for tar.exe in the archive tests, started by extractArchive from a folder the test
// names as the system folder. Called as: tar.exe -xf ARCHIVE -C FOLDER. It copies ARCHIVE into
// FOLDER as page1.png (when ARCHIVE exists), then behaves as LUMORA_FAKE_TAR says:
//   "hang"    sleeps for two minutes (the test's time-out ends it first);
//   "slow"    sleeps for five seconds, then exits with 0;
//   a number  exits with that code (unsigned, so 4294967295 works);
//   unset     exits with 0.
// With LUMORA_FAKE_TAR_LOG set, its own command line is written there first (UTF-16).
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

std::wstring environment(const wchar_t* name) {
    wchar_t buffer[1024] = {};
    const DWORD n = GetEnvironmentVariableW(name, buffer, 1024);
    return n > 0 && n < 1024 ? std::wstring(buffer, n) : std::wstring();
}

void writeCommandLine(const std::wstring& logPath) {
    HANDLE file = CreateFileW(logPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const wchar_t* line = GetCommandLineW();
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(wcslen(line) * sizeof(wchar_t)), &written, nullptr);
    CloseHandle(file);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring log = environment(L"LUMORA_FAKE_TAR_LOG");
    if (!log.empty()) writeCommandLine(log);
    if (argc != 5 || std::wstring(argv[1]) != L"-xf" || std::wstring(argv[3]) != L"-C") return 100;
    CopyFileW(argv[2], (std::wstring(argv[4]) + L"\\page1.png").c_str(), FALSE);
    const std::wstring mode = environment(L"LUMORA_FAKE_TAR");
    if (mode == L"hang") {
        Sleep(120000);
        return 0;
    }
    if (mode == L"slow") {
        Sleep(5000);
        return 0;
    }
    return mode.empty() ? 0 : static_cast<int>(std::wcstoul(mode.c_str(), nullptr, 10));
}
