// The context menu's layout and states, the B menu, the batch texts and the fit toggles.
#include <gtest/gtest.h>

#include "save/save_texts.h"
#include "viewer/commands.h"

using namespace lumora;

namespace {

// One line per entry: "-" for a separator, "text=id[ grayed][ checked]", sub-menus as
// "text>{...}".
std::wstring describe(const std::vector<MenuEntry>& entries) {
    std::wstring out;
    for (const MenuEntry& e : entries) {
        // The text is empty only before the first entry, because each kind of entry adds at least
        // one character, so the bar goes between entries and never leads.
        if (!out.empty()) out += L"|";
        if (e.kind == MenuEntry::Kind::Separator) {
            out += L"-";
        } else if (e.kind == MenuEntry::Kind::SubMenu) {
            // The children go through the same function, so nested menus would nest their braces.
            // The sub-menu's own id and flags do not appear in the text.
            out += e.text + L">{" + describe(e.children) + L"}";
        } else {
            out += e.text + L"=" + std::to_wstring(e.id) + (e.grayed ? L" grayed" : L"") + (e.checked ? L" checked" : L"");
        }
    }
    return out;
}

}  // namespace

TEST(ViewerCommands, ContextMenuOfAFreshSingleFramePicture) {
    // One frame is set and the rest stays at its defaults. The expected text therefore also pins
    // those defaults: transparency and colour management checked, Save gray until something is
    // modified, and no play item for a single frame.
    ContextMenuState s;
    s.frameCount = 1;
    // Comparing one string checks order, ids, separators and both flags together. The tab in a
    // label divides the command's name from its shortcut, as Windows menus expect.
    EXPECT_EQ(describe(contextMenuEntries(s)),
              L"Rotate left\tL=101|Rotate right\tR=102|Flip horizontally\tH=103|Flip vertically\tV=104|-|"
              L"Save (lossless)\tCtrl+S=105 grayed|Save as...\tCtrl+Shift+S=106|Extract current frame...\tE=107|"
              L"Extract all frames\tCtrl+E=108 grayed|"
              L"Batch convert folder>{to PNG=116|to JPEG=117|to BMP=118|to TIFF=119}|Copy image\tCtrl+C=114|"
              L"Crop losslessly=128 grayed|-|"
              L"Details / Exif\tI=109|Show transparency\tT=110 checked|Color management (ICC)\tC=111 checked|"
              L"Pixel values\tX=126|Fit to window\tF=112|Actual size (100%)\tA=113|Zoom 200%\t2=123|Zoom 300%\t3=124|Zoom 400%\t4=125|-|"
              L"Help\tF1=115");
}

TEST(ViewerCommands, ContextMenuStatesFollowTheView) {
    ContextMenuState s;
    s.modified = true;
    s.frameCount = 3;
    s.detailsShown = true;
    s.checkerboard = false;
    s.colorManagement = false;
    s.playing = true;
    const std::vector<MenuEntry> menu = contextMenuEntries(s);
    // The checks below use fixed positions, so a wrong count has to stop the test before an index
    // runs past the end. The batch sub-menu counts as one entry at position 9, which puts Extract
    // all frames at 8 and Copy image at 10.
    ASSERT_EQ(menu.size(), 25u);
    EXPECT_FALSE(menu[5].grayed) << "Save (lossless) once modified";
    EXPECT_FALSE(menu[8].grayed) << "Extract all frames with 3 frames";
    EXPECT_TRUE(menu[13].checked);
    EXPECT_FALSE(menu[14].checked);
    EXPECT_FALSE(menu[15].checked);
    EXPECT_FALSE(menu[16].checked) << "pixel values off";
    EXPECT_EQ(menu[22].text, L"Play animation\tSpace");
    EXPECT_EQ(menu[22].id, 122);
    EXPECT_TRUE(menu[22].checked);
    EXPECT_EQ(menu[23].kind, MenuEntry::Kind::Separator);
    EXPECT_EQ(menu[24].id, 115);
    // Stopping the animation only clears the check mark; the play item keeps position 22.
    s.playing = false;
    EXPECT_FALSE(contextMenuEntries(s)[22].checked);
    s.pixelValues = true;
    EXPECT_TRUE(contextMenuEntries(s)[16].checked);

    // Archive pages play by themselves: no play item, even for an animated page.
    s.archiveMode = true;
    // The state still has 3 frames, so archive mode alone removes the play item. What followed it
    // moves up by one: the separator from 23 to 22 and Help from 24 to 23.
    const std::vector<MenuEntry> archive = contextMenuEntries(s);
    ASSERT_EQ(archive.size(), 24u);
    EXPECT_EQ(archive[22].kind, MenuEntry::Kind::Separator);
    EXPECT_EQ(archive[23].id, 115);
}

// "Crop losslessly" needs a selection in a JPEG file and the full picture.
TEST(ViewerCommands, CropLosslesslyNeedsASelectionOfAJpeg) {
    // Finds the item by id rather than by position. If the menu lacks it, a default entry comes
    // back and the comparison of the text in the loop reports it.
    const auto cropItem = [](const ContextMenuState& s) {
        for (const MenuEntry& e : contextMenuEntries(s)) {
            if (e.id == commandId(Command::CropLosslessly)) return e;
        }
        return MenuEntry{};
    };
    ContextMenuState s;
    s.frameCount = 1;
    // Only selection and JPEG together, with no loading, enable the item. The last row adds
    // loading to that same pair and grays it again.
    const bool cases[][4] = {
        // selection, jpeg, loading, grayed
        {false, false, false, true}, {true, false, false, true}, {false, true, false, true},
        {true, true, false, false},  {true, true, true, true},
    };
    for (const auto& c : cases) {
        // The state is shared by all rows, so each row sets all three fields and inherits nothing
        // from the row before.
        s.selection = c[0];
        s.jpeg = c[1];
        s.loading = c[2];
        const MenuEntry e = cropItem(s);
        EXPECT_EQ(e.text, L"Crop losslessly");
        EXPECT_EQ(e.grayed, c[3]) << c[0] << c[1] << c[2];
    }
}

TEST(ViewerCommands, WhileLoadingTheFullPictureCommandsAreGrayed) {
    ContextMenuState s;
    // With 3 frames and a modified picture, Save and Extract all frames would be enabled, so here
    // their gray comes from loading alone.
    s.frameCount = 3;
    s.modified = true;
    s.loading = true;
    EXPECT_EQ(describe(contextMenuEntries(s)),
              L"Rotate left\tL=101 grayed|Rotate right\tR=102 grayed|Flip horizontally\tH=103 grayed|"
              L"Flip vertically\tV=104 grayed|-|"
              L"Save (lossless)\tCtrl+S=105 grayed|Save as...\tCtrl+Shift+S=106 grayed|"
              L"Extract current frame...\tE=107 grayed|Extract all frames\tCtrl+E=108 grayed|"
              L"Batch convert folder>{to PNG=116 grayed|to JPEG=117 grayed|to BMP=118 grayed|to TIFF=119 grayed}|"
              L"Copy image\tCtrl+C=114 grayed|Crop losslessly=128 grayed|-|"
              L"Details / Exif\tI=109 grayed|Show transparency\tT=110 checked|Color management (ICC)\tC=111 checked|"
              L"Pixel values\tX=126|Fit to window\tF=112|Actual size (100%)\tA=113|Zoom 200%\t2=123|Zoom 300%\t3=124|Zoom 400%\t4=125|"
              L"Play animation\tSpace=122|-|Help\tF1=115");
    // The keys follow the same rule as the menu: every grayed item, and nothing else.
    for (int32_t id = 101; id <= 128; ++id) {
        // An id that the menu does not hold, such as 120, 121 or 127, stays false, so the key rule
        // must not claim it either.
        bool grayed = false;
        for (const MenuEntry& e : contextMenuEntries(s)) {
            if (e.id == id) grayed = e.grayed;
            // The batch commands 116 to 119 exist only as children of the sub-menu; without this
            // inner loop they would be expected as not grayed.
            for (const MenuEntry& c : e.children) {
                if (c.id == id) grayed = c.grayed;
            }
        }
        // The function gets only the id, not the state, so the two agree only while loading is the
        // sole thing that decides which items are gray.
        EXPECT_EQ(needsFullPicture(id), grayed) << id;
    }
}

TEST(ViewerCommands, WhileSavingTheSaveCommandsAreGrayed) {
    ContextMenuState s;
    s.frameCount = 3;
    s.modified = true;
    // Saving also grays Copy image, while the rotations and the batch conversions stay available.
    // Crop losslessly is already gray for want of a selection in a JPEG.
    s.saving = true;
    EXPECT_EQ(describe(contextMenuEntries(s)),
              L"Rotate left\tL=101|Rotate right\tR=102|Flip horizontally\tH=103|Flip vertically\tV=104|-|"
              L"Save (lossless)\tCtrl+S=105 grayed|Save as...\tCtrl+Shift+S=106 grayed|"
              L"Extract current frame...\tE=107 grayed|Extract all frames\tCtrl+E=108 grayed|"
              L"Batch convert folder>{to PNG=116|to JPEG=117|to BMP=118|to TIFF=119}|"
              L"Copy image\tCtrl+C=114 grayed|Crop losslessly=128 grayed|-|"
              L"Details / Exif\tI=109|Show transparency\tT=110 checked|Color management (ICC)\tC=111 checked|"
              L"Pixel values\tX=126|Fit to window\tF=112|Actual size (100%)\tA=113|Zoom 200%\t2=123|"
              L"Zoom 300%\t3=124|Zoom 400%\t4=125|Play animation\tSpace=122|-|Help\tF1=115");
    // The keys refuse exactly the grayed items.
    for (int32_t id = 101; id <= 125; ++id) {
        bool grayed = false;
        for (const MenuEntry& e : contextMenuEntries(s)) {
            if (e.id == id) grayed = e.grayed;
            for (const MenuEntry& c : e.children) {
                if (c.id == id) grayed = c.grayed;
            }
        }
        // Copy image (114) therefore has to count as a save command, and the batch ids 116 to 119
        // must not.
        EXPECT_EQ(isSaveCommand(id), grayed) << id;
    }
}

TEST(ViewerCommands, BatchMenuAndMessages) {
    // These are the same ids as in the context menu's sub-menu, under longer labels that can stand
    // without a parent entry.
    EXPECT_EQ(describe(batchMenuEntries()), L"Convert folder to PNG=116|Convert folder to JPEG=117|"
                                            L"Convert folder to BMP=118|Convert folder to TIFF=119");
    EXPECT_EQ(batchProgressText(3, 10), L"Converting... 3/10");
    // The arguments are files done, files failed, total and folder. The converted count is done
    // minus failed: 10 - 2 = 8.
    EXPECT_EQ(batchSummaryText(10, 2, 10, L"C:\\pics\\converted_png"),
              L"Converted 8 of 10 files into C:\\pics\\converted_png  (2 failed)");
    // With no failures the bracketed part is dropped together with the two spaces before it.
    EXPECT_EQ(batchSummaryText(10, 0, 10, L"D:\\x"), L"Converted 10 of 10 files into D:\\x");
    // Here done is below the total: 4 - 1 = 3 converted, still counted against all 9.
    EXPECT_EQ(batchSummaryText(4, 1, 9, L"f"), L"Converted 3 of 9 files into f  (1 failed)") << "cancelled part-way";
}

TEST(ViewerCommands, FitToggleAndDoubleClick) {
    // Mode 0 only shrinks, 1 always fits and 2 is manual, so the toggle never leads to manual.
    EXPECT_EQ(fitModeAfterToggle(0), 1);
    EXPECT_EQ(fitModeAfterToggle(1), 0);
    EXPECT_EQ(fitModeAfterToggle(2), 0) << "manual goes to shrink-only";
    EXPECT_TRUE(doubleClickFits(2, 1.0));
    // The zoom is compared with 1 within a small tolerance: 0.0000005 off still counts as 100 %,
    // 0.00001 off does not.
    EXPECT_TRUE(doubleClickFits(2, 1.0000005));
    EXPECT_FALSE(doubleClickFits(2, 1.00001));
    EXPECT_FALSE(doubleClickFits(1, 1.0)) << "fitting at 100 % goes to manual 100 %";
    EXPECT_FALSE(doubleClickFits(0, 1.0));
}

TEST(ViewerCommands, EveryCommandHasItsOwnFailureText) {
    // The range is unbroken, so ids without a menu item, such as 120, need a text too.
    for (int32_t id = 101; id <= 128; ++id) EXPECT_FALSE(commandFailureText(id).empty()) << id;
    EXPECT_EQ(commandFailureText(commandId(Command::SaveAs)), L"Not enough memory to save the picture");
    EXPECT_EQ(commandFailureText(commandId(Command::ExtractAllFrames)), L"Not enough memory to extract the frames");
    EXPECT_EQ(commandFailureText(commandId(Command::CopyImage)), L"Cannot copy the image to the clipboard");
    EXPECT_EQ(commandFailureText(commandId(Command::BatchToTiff)), L"Cannot start the batch conversion");
    // 100 and 129 lie just outside the command range at either end and get an empty text.
    EXPECT_TRUE(commandFailureText(100).empty());
    EXPECT_TRUE(commandFailureText(129).empty());
}
