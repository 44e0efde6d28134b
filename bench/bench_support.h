// Fixtures for the benchmarks, made once with ImageMagick and netpbm into the build folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumora::bench {

// Runs `command` (with $SRC_PPM, $SRC_PAM, $OUT set) once to make `name`, then returns its bytes.
// The source pictures are photographic 4000 x 3000 plasmas.
const std::vector<uint8_t>& fixture(const std::string& name, const std::string& command);

// A goal between two benchmarks of the same run: after the run, prints "name: R x (goal <= G)"
// where R is the time per iteration of `measured` over that of `reference` (full benchmark names
// as Google Benchmark prints them). CPU time unless `wallClock` (for work done in child processes
// or other threads): the machine is shared, and CPU time is what another process's load changes
// least. Returns true so that it can initialise a static.
bool ratioGoal(const std::string& name, const std::string& measured, const std::string& reference, double goal,
               bool wallClock = false);

}  // namespace lumora::bench
