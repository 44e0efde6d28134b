// Reading a picture's rows from the top in bands, as the platform decoder hands them out: a load
// asked to stop does so between two bands, and a file whose data ends part of the way down keeps
// the rows read before the end.
#pragma once

#include <cstdint>
#include <functional>

namespace lumora {

// Reads `height` rows through `read(top, rows)` in bands of `bandRows`, calling `betweenBands`
// before each. When a band fails, its rows are read again one at a time up to the first that
// fails. Returns how many rows from the top were read: `height` when all were.
int32_t readRowsFromTop(int32_t height, int32_t bandRows, const std::function<bool(int32_t top, int32_t rows)>& read,
                        const std::function<void()>& betweenBands = {});

}  // namespace lumora
