// Fixtures for the benchmarks, made once with ImageMagick and netpbm into the build folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumora::bench {

// Runs `command` (with $SRC_PPM, $SRC_PAM, $OUT set) once to make `name`, then returns its bytes.
// The source pictures are photographic 4000 x 3000 plasmas.
const std::vector<uint8_t>& fixture(const std::string& name, const std::string& command);

}  // namespace lumora::bench
