// The texts and layout numbers of the paint: status line, help lines, fonts, panels and the
// checkerboard cells.
#include <gtest/gtest.h>

#include "viewer/paint_text.h"

using namespace lumora;

// Checks the paint's arithmetic and texts without drawing anything. Font heights and panel widths
// are scaled from the DPI with the rounding of mulDiv, the status line is joined from the optional
// parts of a StatusInputs, and the panel functions turn sizes into rectangles for the lines that
// fit. The expected values are exact, so a changed margin, separator or rounding shows up here.
TEST(PaintText, MulDivRoundsLikeThePlatform) {
    EXPECT_EQ(mulDiv(10, 96, 72), 13);
    // Halves round away from zero: 0.5 gives 1, -0.5 gives -1, and 5 / -2 = -2.5 gives -3.
    EXPECT_EQ(mulDiv(1, 1, 2), 1);
    EXPECT_EQ(mulDiv(-1, 1, 2), -1);
    EXPECT_EQ(mulDiv(5, 1, -2), -3);
    EXPECT_EQ(mulDiv(620, 144, 96), 930);
    // A zero divisor and a result too large for 32 bits both return -1. That is also a valid
    // quotient, as for -1 / 2 above, so the value alone does not tell a caller that the call
    // failed.
    EXPECT_EQ(mulDiv(1, 1, 0), -1);
    EXPECT_EQ(mulDiv(0x7FFFFFFF, 4, 1), -1);
}

TEST(PaintText, FontHeightsByDpi) {
    // 10 points at 96 DPI are 13.33 pixels, rounded to 13; 13 * 14 / 10 = 18.2 is then cut to 18.
    // A negative height asks Windows for the height of the characters, without the internal
    // leading.
    EXPECT_EQ(uiFontHeight(96), -18);
    // The second step cuts and does not round: 12 * 13 / 10 = 15.6 gives 15.
    EXPECT_EQ(monoFontHeight(96), -15);
    EXPECT_EQ(uiFontHeight(120), -23);    // MulDiv(10, 120, 72) = 17, 17 * 14 / 10 = 23
    EXPECT_EQ(monoFontHeight(120), -19);  // 15 * 13 / 10 = 19
    EXPECT_EQ(uiFontHeight(144), -28);
    EXPECT_EQ(monoFontHeight(144), -23);
}

TEST(PaintText, StatusText) {
    StatusInputs plain;
    plain.fileName = L"demo.png";
    plain.loaded = true;
    plain.displayWidth = 480;
    plain.displayHeight = 320;
    plain.zoom = 1.0;
    // A single frame adds no frame part, and the empty message leaves its place to the F1 hint.
    plain.frameCount = 1;
    EXPECT_EQ(buildStatusText(plain), L"demo.png   480 \u00D7 320   100%   |   F1 = help");

    StatusInputs all = plain;
    all.fileName = L"p2.png";
    all.displayWidth = 20;
    all.displayHeight = 30;
    // The percentage is rounded: cutting it would show 250, not 251.
    all.zoom = 2.505;
    all.archiveMode = true;
    // Indexes count from 0 and the text from 1, so page index 1 of 5 reads "page 2/5" and frame
    // index 2 of 4 reads "frame 3/4".
    all.pageIndex = 1;
    all.pageCount = 5;
    all.frameIndex = 2;
    all.frameCount = 4;
    all.modified = true;
    all.message = L"Image copied to the clipboard";
    EXPECT_EQ(buildStatusText(all),
              L"p2.png   20 \u00D7 30   251%   page 2/5   frame 3/4   [modified \u2013 Ctrl+S saves losslessly]   |   "
              L"Image copied to the clipboard");

    StatusInputs pointed = plain;
    pointed.pixel = L"x 3, y 4   RGBA 1, 2, 3, 255   #010203";
    EXPECT_EQ(buildStatusText(pointed),
              L"demo.png   480 \u00D7 320   100%   x 3, y 4   RGBA 1, 2, 3, 255   #010203   |   F1 = help");

    StatusInputs cut = plain;
    cut.frameIndex = 0;
    cut.frameCount = 37;
    // The caller passes only the count phrase; the brackets and ": memory limit" are added when
    // the line is built.
    cut.framesShown = L"37 of 600 frames shown";
    EXPECT_EQ(buildStatusText(cut),
              L"demo.png   480 \u00D7 320   100%   frame 1/37   (37 of 600 frames shown: memory limit)   |   F1 = help");

    StatusInputs incomplete = plain;
    incomplete.fileName = L"download.jpg";
    incomplete.incomplete = true;
    incomplete.message = L"Rotated";
    EXPECT_EQ(buildStatusText(incomplete), L"download.jpg   480 \u00D7 320   100%   Picture is incomplete   |   Rotated");

    // A picture too large for the memory limit, shown reduced: said after the zoom figure.
    StatusInputs reduced = plain;
    reduced.fileName = L"huge.tif";
    reduced.reducedToFit = true;
    reduced.frameCount = 3;
    EXPECT_EQ(buildStatusText(reduced),
              L"huge.tif   480 × 320   100%   Reduced to fit the memory limit   frame 1/3   |   F1 = help");

    // The loaded flag stays unset here, which drops the size, zoom and page parts even though some
    // of their inputs are filled in.
    StatusInputs failed;
    failed.fileName = L"broken.png";
    failed.displayWidth = 99;  // ignored while nothing is loaded
    failed.archiveMode = true;
    failed.pageCount = 3;
    EXPECT_EQ(buildStatusText(failed), L"broken.png   |   F1 = help");
    failed.message = L"Cannot display broken.png: damaged";
    EXPECT_EQ(buildStatusText(failed), L"broken.png   |   Cannot display broken.png: damaged");

    // A load in the background: nothing yet, then a preview drawn at the full picture's size.
    StatusInputs waiting;
    waiting.fileName = L"big.jpg";
    waiting.loading = true;
    EXPECT_EQ(buildStatusText(waiting), L"big.jpg   Loading...   |   F1 = help");
    // A preview has both loaded and loading set, so the size and zoom appear together with
    // "Loading...".
    StatusInputs preview = plain;
    preview.fileName = L"big.jpg";
    preview.displayWidth = 6000;
    preview.displayHeight = 4000;
    preview.zoom = 0.32;
    preview.loading = true;
    preview.message = L"Still loading";
    EXPECT_EQ(buildStatusText(preview), L"big.jpg   6000 \u00D7 4000   32%   Loading...   |   Still loading");

    // A save on its own thread: after the picture's own texts, before the message.
    StatusInputs saving = plain;
    saving.fileName = L"anim.gif";
    // The progress text arrives complete and is inserted as it stands.
    saving.saving = L"Saving... 3 of 12 frames";
    saving.message = L"Still saving";
    EXPECT_EQ(buildStatusText(saving), L"anim.gif   480 \u00D7 320   100%   Saving... 3 of 12 frames   |   Still saving");
}

TEST(PaintText, HelpLines) {
    // Order and wording are both compared. The title and the blank line are entries too, so they
    // count in the line indexes used for the panel.
    const std::vector<HelpLine> expected = {
        {L"Lumora - keys", L""},
        {L"", L""},
        {L"Esc", L"close Lister; drops a selection, stops a save"},
        {L"Left/Right", L"previous / next frame or archive page"},
        {L"PgUp/PgDn", L"same as Left/Right"},
        {L"Home/End", L"first / last frame or page"},
        {L"Space", L"play / pause animation"},
        {L"+ / - / wheel", L"zoom      A = 100%     F = fit     2/3/4 = 200/300/400%"},
        {L"drag", L"pan       double click = fit / 100%"},
        {L"Shift+drag", L"select; drag its edges to resize it, its inside to move it"},
        {L"L / R", L"rotate left / right"},
        {L"H / V", L"flip horizontally / vertically"},
        {L"Ctrl+S", L"save losslessly (overwrite)"},
        {L"Ctrl+Shift+S", L"save as... (PNG, JPEG, BMP, TIFF)"},
        {L"E", L"extract current frame to PNG"},
        {L"Ctrl+E", L"extract all frames to a folder"},
        {L"I", L"image details + Exif/XMP/IPTC"},
        {L"T", L"show / hide transparency checkerboard"},
        {L"C", L"color management (ICC) on / off"},
        {L"X", L"pixel values under the pointer; K copies #RRGGBB"},
        {L"B", L"batch convert all images in the folder"},
        {L"Ctrl+C", L"copy image (or the selection) to the clipboard"},
        {L"right click", L"context menu; Crop losslessly with a selection"},
        {L"F1", L"this help"},
    };
    EXPECT_EQ(helpLines(), expected);
    // Equal addresses show that both calls return a reference to the same list.
    EXPECT_EQ(&helpLines(), &helpLines()) << "built once";
}

TEST(PaintText, PanelsAndTheirLines) {
    // 620 wide at 96 DPI with margins of 10: the left edge is 1000 - 10 - 620 = 370, and the
    // bottom is 700 - 26 - 10 = 664, above the status band.
    EXPECT_EQ(panelRect(PanelSide::Right, 1000, 700, 26, 96), (PixelRect{370, 10, 990, 664}));
    EXPECT_EQ(panelRect(PanelSide::Left, 1000, 700, 26, 96), (PixelRect{10, 10, 630, 664}));
    // Only the width scales with the DPI: 620 * 144 / 96 = 930, while the margins stay at 10.
    EXPECT_EQ(panelRect(PanelSide::Left, 2000, 700, 26, 144), (PixelRect{10, 10, 940, 664}));
    // Narrow window: both panels W - 20 wide, overlapping.
    EXPECT_EQ(panelRect(PanelSide::Right, 300, 200, 26, 96), (PixelRect{10, 10, 290, 164}));
    EXPECT_EQ(panelRect(PanelSide::Left, 300, 200, 26, 96), (PixelRect{10, 10, 290, 164}));

    const PixelRect panel{10, 10, 630, 100};
    // Lines start 8 below the panel's top and are 17 apart, the text height of 15 plus 2. They are
    // inset by 10 on the left and 8 on the right.
    const std::vector<PanelLine> lines = panelLines(panel, 22, 0, 15);
    ASSERT_EQ(lines.size(), 4u);  // 18-35, 35-52, 52-69, 69-86; 86-103 reaches the bottom
    EXPECT_EQ(lines[0].rect, (PixelRect{20, 18, 622, 35}));
    EXPECT_EQ(lines[3].rect, (PixelRect{20, 69, 622, 86}));
    EXPECT_EQ(lines[3].index, 3u);
    const std::vector<PanelLine> scrolled = panelLines(panel, 22, 20, 15);
    ASSERT_EQ(scrolled.size(), 2u);
    // The index counts in the whole list, not from the first visible line, so it can be used
    // directly to look up the text.
    EXPECT_EQ(scrolled[0].index, 20u);
    EXPECT_TRUE(panelLines(panel, 22, 22, 15).empty()) << "scrolled past the last line: empty panel";
    // An empty list gives no lines, however much room the panel has.
    EXPECT_TRUE(panelLines(panel, 0, 0, 15).empty());
    // A line whose bottom would touch the panel's bottom is not drawn.
    EXPECT_EQ(panelLines(PixelRect{0, 0, 100, 35}, 5, 0, 15).size(), 1u);  // 8-25, then 25-42 >= 35
    EXPECT_EQ(panelLines(PixelRect{0, 0, 100, 25}, 5, 0, 15).size(), 0u);  // 8-25 touches 25
}

TEST(PaintText, CheckerCellsStartWhiteAtTheTopLeft) {
    const std::vector<uint32_t> p = checkerPattern();
    // Stops the test on a wrong size, since the loop below reads up to index 255.
    ASSERT_EQ(p.size(), 256u);
    // Both colours have equal red, green and blue, so the order of those bytes does not matter.
    const uint32_t white = 0xFFFFFFFFu, grey = 0xFFC8C8C8u;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // Cells are 8 pixels wide and the parity of their column plus row picks the colour:
            // (9, 3) gives 1 + 0, grey; (9, 12) gives 1 + 1, white. Two cells each way let the 16
            // x 16 tile repeat without a seam.
            const bool topLeftCell = (x / 8 + y / 8) % 2 == 0;
            ASSERT_EQ(p[y * 16 + x], topLeftCell ? white : grey) << x << "," << y;
        }
    }
}
