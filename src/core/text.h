// Wide-string helpers shared by the portable core.
#pragma once

#include <cstdarg>
#include <string>

namespace lumora {

std::string toUtf8(const std::wstring& text);
std::wstring fromUtf8(const std::string& text);

// swprintf into a std::wstring (no length limit).
std::wstring formatWide(const wchar_t* format, ...);

// The path operations shared by every subsystem.
std::wstring fileNameOf(const std::wstring& path);  // text after the last '\' or '/'
std::wstring stemOf(const std::wstring& path);      // file name without its last extension
std::wstring folderOf(const std::wstring& path);    // text before the last separator; "." when there is none

// Lower-cased text after the last '.' when it follows the last separator; empty otherwise.
std::wstring fileExtension(const std::wstring& path);

}  // namespace lumora
