#include "image/radiance.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace lumora {

namespace {

// One header line as the library reads it: up to a line feed, at most 1023 bytes kept, the rest
// of a longer line skipped.
std::string nextLine(ByteView bytes, size_t& pos) {
    std::string line;
    while (pos < bytes.size()) {
        const char c = static_cast<char>(bytes[pos++]);
        if (c == '\n') break;
        if (line.size() < 1023) line += c;
    }
    return line;
}

}  // namespace

bool radianceSizeIsPlausible(ByteView bytes) {
    size_t pos = 0;
    const std::string magic = nextLine(bytes, pos);
    if (magic != "#?RADIANCE" && magic != "#?RGBE") return true;
    while (pos < bytes.size() && !nextLine(bytes, pos).empty()) {
    }
    const std::string size = nextLine(bytes, pos);
    if (size.compare(0, 3, "-Y ") != 0) return true;
    char* end = nullptr;
    const long height = std::strtol(size.c_str() + 3, &end, 10);
    while (*end == ' ') ++end;
    if (std::strncmp(end, "+X ", 3) != 0) return true;
    const long width = std::strtol(end + 3, nullptr, 10);
    if (width < 1 || height < 1) return true;
    const double pixels = static_cast<double>(width) * static_cast<double>(height);
    return pixels <= static_cast<double>(bytes.size() - pos) * 64.0;
}

}  // namespace lumora
