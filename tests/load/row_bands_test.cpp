// Rows read from the top in bands: where the source stops answering, the rows before it are kept
// to the row, whatever the band size.
#include <gtest/gtest.h>

#include "load/row_bands.h"

using namespace lumora;

TEST(RowBands, ReadsUpToTheFirstRowTheSourceCannotGive) {
    struct Case {
        const char* name;
        int32_t height, bandRows, firstMissingRow;  // -1: every row is there
        int32_t expected;
    } cases[] = {
        {"every row", 1000, 256, -1, 1000},
        {"the data ends inside the second band", 1000, 256, 300, 300},
        {"the data ends on a band's first row", 1000, 256, 512, 512},
        {"the data ends inside the last, short band", 1000, 256, 999, 999},
        {"nothing readable", 1000, 256, 0, 0},
        {"bands of one row", 5, 1, 3, 3},
        {"a band size of 0 reads row by row", 5, 0, -1, 5},
        {"no rows", 0, 256, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t bands = 0;
        int32_t rowsAsked = 0;
        const int32_t read = readRowsFromTop(
            c.height, c.bandRows,
            [&](int32_t top, int32_t rows) {
                EXPECT_GE(top, 0);
                EXPECT_LE(top + rows, c.height);
                rowsAsked += rows;
                // A source that cannot give a band holding a row past its data (a decoder's
                // CopyPixels over a file cut short).
                return c.firstMissingRow < 0 || top + rows <= c.firstMissingRow;
            },
            [&] { ++bands; });
        EXPECT_EQ(read, c.expected);
        // No band is asked for after the first that failed.
        if (c.firstMissingRow >= 0 && c.bandRows > 0) {
            EXPECT_EQ(bands, c.firstMissingRow / c.bandRows + 1);
        }
        EXPECT_LE(rowsAsked, c.height + (c.bandRows > 0 ? c.bandRows : 1));
    }
}
