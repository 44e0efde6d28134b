/*
 * Reads and writes settings through the Windows profile functions and appends to a log in the temp
 * folder. Each call asks settingsPath() again, so a new path takes effect at once. The log is
 * opened and closed for each line, and a failure there is silently ignored.
 */
#include <windows.h>

#include "viewer/settings.h"

namespace lumora {

int32_t readSetting(const wchar_t* key, int32_t defaultValue) {
    return static_cast<int32_t>(
        GetPrivateProfileIntW(kSettingsSection, key, defaultValue, settingsPath().c_str()));
}

void writeSetting(const wchar_t* key, const std::wstring& text) {
    WritePrivateProfileStringW(kSettingsSection, key, text.c_str(), settingsPath().c_str());
}

void logLine(const std::wstring& event, const std::wstring& detail) {
    wchar_t folder[MAX_PATH] = {};
    const DWORD n = GetTempPathW(MAX_PATH, folder);
    if (n == 0 || n >= MAX_PATH) return;
    const std::wstring path = std::wstring(folder) + kLogFileName;
    // Append access puts each write at the file's end, and sharing lets others write meanwhile.
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    // 183 (already exists) when the log was there before, 0 when this line created it.
    const DWORD error = GetLastError();
    const std::wstring line = formatLogLine(event, detail, error);
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size() * sizeof(wchar_t)), &written, nullptr);
    CloseHandle(file);
}

}  // namespace lumora
