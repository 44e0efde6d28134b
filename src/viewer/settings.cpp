/*
 * Holds the settings path shared by the whole process, and the portable text work around it:
 * deriving that path from the host's file name and laying out a log line.
 */
#include "viewer/settings.h"

namespace lumora {

namespace {
std::wstring g_settingsPath;  // GUI thread only
}

std::wstring settingsPathBesideHostFile(const std::wstring& hostSettingsFile) {
    // Either separator counts, whichever comes last.
    const size_t sep = hostSettingsFile.find_last_of(L"\\/");
    if (sep == std::wstring::npos) return L"Lumora.ini";
    return hostSettingsFile.substr(0, sep + 1) + L"Lumora.ini";
}

std::wstring formatLogLine(const std::wstring& event, const std::wstring& detail, uint32_t lastError) {
    return event + L" " + detail + L" (err " + std::to_wstring(lastError) + L")\r\n";
}

const std::wstring& settingsPath() { return g_settingsPath; }
void setSettingsPath(const std::wstring& path) { g_settingsPath = path; }

}  // namespace lumora
