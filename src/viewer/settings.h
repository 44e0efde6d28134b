// The viewer's settings file and diagnostic log. Settings are read and written through the
// platform's profile functions at the moment they are needed; nothing is cached.
#pragma once

#include <cstdint>
#include <string>

namespace lumora {

inline constexpr const wchar_t* kSettingsSection = L"Viewer";
inline constexpr const wchar_t* kKeyCheckerboard = L"Checkerboard";
inline constexpr const wchar_t* kKeyColourManagement = L"ColorManagement";
inline constexpr const wchar_t* kKeyFitMode = L"FitMode";
inline constexpr const wchar_t* kKeyZoomPercent = L"ZoomPercent";
// Megabytes one loaded picture may take (0 or missing: the smaller of 2 GiB and a quarter of
// the physical memory).
inline constexpr const wchar_t* kKeyMemoryBudget = L"MemoryBudgetMB";

inline constexpr const wchar_t* kLogFileName = L"LumoraWLX.log";

// "Lumora.ini" in the folder of the host's own settings file (the separator kept); the bare name
// when the host's name has no folder.
std::wstring settingsPathBesideHostFile(const std::wstring& hostSettingsFile);

// One log line: event, a space, detail, " (err N)" and CR LF.
std::wstring formatLogLine(const std::wstring& event, const std::wstring& detail, uint32_t lastError);

// The process-wide settings path (empty until the host or the first load sets it).
const std::wstring& settingsPath();
void setSettingsPath(const std::wstring& path);

// Windows only: the profile functions on section "Viewer" of settingsPath(), and the log.
int32_t readSetting(const wchar_t* key, int32_t defaultValue);
void writeSetting(const wchar_t* key, const std::wstring& text);
void logLine(const std::wstring& event, const std::wstring& detail);

}  // namespace lumora
