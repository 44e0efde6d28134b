/*
 * Goes down the picture band by band and settles the exact count of good rows with single-row
 * reads once a band fails.
 */
#include "load/row_bands.h"

#include <algorithm>

namespace lumora {

int32_t readRowsFromTop(int32_t height, int32_t bandRows, const std::function<bool(int32_t top, int32_t rows)>& read,
                        const std::function<void()>& betweenBands) {
    // A band of 0 rows or fewer would never move top forward.
    bandRows = std::max(bandRows, 1);
    for (int32_t top = 0; top < height; top += bandRows) {
        if (betweenBands) betweenBands();
        // The last band may be shorter: height 10 in bands of 4 gives 4, 4 and 2.
        const int32_t rows = std::min(bandRows, height - top);
        if (read(top, rows)) continue;
        int32_t row = top;
        while (row < top + rows && read(row, 1)) ++row;
        return row;
    }
    return std::max(height, 0);
}

}  // namespace lumora
