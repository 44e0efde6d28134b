// The detection expression handed to the host, built from the format table of core/formats.h.
#pragma once

#include <cstdint>
#include <string>

namespace lumora {

// Accepts IFF pictures and Amiga icons by name or content; everything after it must also be
// multimedia to the host. The names are the table's rows with a by-name position.
extern const std::string kDetectPrefix;

// The expression for a host buffer of `bufferSize` characters (NUL included): whole terms only,
// each appended while it and the closing "))" still leave room for the NUL. A buffer too small
// even for that gets the unshortened prefix plus "))"; the truncating copy cuts it to fit.
std::string buildDetectString(int32_t bufferSize);

}  // namespace lumora
