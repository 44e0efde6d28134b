/*
 * Pins the exact wording of the save, extraction and batch messages, and the paths that go with
 * them. Literal values go in and the returned strings are compared; no file is opened. Frame
 * indexes count from zero on the way in and from one in the names that come out. The folder built
 * by framesFolder is passed on to the file name and to the extraction messages, so a change to it
 * shows in several checks.
 */
#include <gtest/gtest.h>

#include "save/encode_rules.h"
#include "save/save_texts.h"

using namespace lumora;

TEST(SaveTexts, EdgePromptNamesBlockSizeDropAndEdges) {
    // Only the height is partial here: 14 px to drop, none across, so a single edge pair is named.
    JpegEdgeInfo rotated{false, 0, 14, 16, 16};
    EXPECT_EQ(edgePromptText(rotated),
              L"The image size is not a multiple of the JPEG block size (16 x 16 px), so a pixel-exact transform has "
              L"to drop 14 px at the top/bottom edge.\n\nYes - lossless, crop the partial edge blocks\nNo - re-encode "
              L"the whole image (quality 95, NOT lossless)\nCancel - do nothing");
    EXPECT_EQ(edgeDescription(JpegEdgeInfo{false, 8, 0, 16, 16}), L"left/right edge");
    const JpegEdgeInfo both{false, 8, 14, 16, 16};
    EXPECT_EQ(edgeDescription(both), L"right and bottom edges");
    // With 8 and 14 px to drop, the prompt gives one figure, 14.
    EXPECT_NE(edgePromptText(both).find(L"drop 14 px at the right and bottom edges."), std::wstring::npos);
}

TEST(SaveTexts, SaveQuestionsAndTargets) {
    EXPECT_EQ(overwriteQuestion(L"photo.jpg"),
              L"Overwrite photo.jpg with the transformed image?\nJPEG files are transformed losslessly.");
    EXPECT_EQ(sameFormatTarget(L"C:\\out\\copy", L"jpg"), L"C:\\out\\copy.jpg");
    // An extension already typed is kept, even when it does not match the format.
    EXPECT_EQ(sameFormatTarget(L"C:\\out\\copy.dat", L"jpg"), L"C:\\out\\copy.dat");
    EXPECT_EQ(sameFormatTarget(L"C:\\out.d\\copy", L"png"), L"C:\\out.d\\copy.png") << "a dot in a folder does not count";
}

TEST(SaveTexts, ExtractionNames) {
    EXPECT_EQ(frameExtractionPath(L"C:\\pics", L"anim", 6), L"C:\\pics\\anim_frame007");
    // Numbers are padded to three digits but not cut: index 1233 becomes 1234.
    EXPECT_EQ(frameExtractionPath(L"C:\\pics", L"anim", 1233), L"C:\\pics\\anim_frame1234");
    const std::wstring folder = framesFolder(L"C:\\pics", L"anim");
    EXPECT_EQ(folder, L"C:\\pics\\anim_frames");
    EXPECT_EQ(framesFolderFile(folder, L"anim", 0), L"C:\\pics\\anim_frames\\anim_001.png");
    EXPECT_EQ(framesFolderFile(folder, L"anim", 11), L"C:\\pics\\anim_frames\\anim_012.png");
    EXPECT_EQ(extractAllQuestion(12, folder), L"Extract 12 frames as PNG into:\nC:\\pics\\anim_frames");
    EXPECT_EQ(extractedText(12, folder), L"Extracted 12 frames to C:\\pics\\anim_frames");
    EXPECT_EQ(extractionCancelledText(5, 12, folder), L"Extraction cancelled: 5 of 12 frames written to C:\\pics\\anim_frames");
}

TEST(SaveTexts, SavingStatus) {
    // Frames are counted only when there are several; a count of 0 or 1 gives the short text. The
    // done value is shown as passed, without adding one.
    const struct {
        int32_t done, count;
        const wchar_t* text;
    } cases[] = {
        {0, 1, L"Saving..."},
        {0, 0, L"Saving..."},
        {0, 12, L"Saving... 0 of 12 frames"},
        {11, 12, L"Saving... 11 of 12 frames"},
    };
    for (const auto& c : cases) EXPECT_EQ(savingText(c.done, c.count), c.text) << c.done << " of " << c.count;
}

TEST(SaveTexts, BatchTexts) {
    EXPECT_EQ(batchFolderFor(L"C:\\pics", kJpeg), L"C:\\pics\\converted_jpg");
    // The suffix is the file extension, so TIFF gives tif.
    EXPECT_EQ(batchFolderFor(L"C:\\pics", kTiff), L"C:\\pics\\converted_tif");
    EXPECT_EQ(batchQuestion(10, L"C:\\pics", kPng, L"C:\\pics\\converted_png"),
              L"Convert 10 image(s) from\nC:\\pics\nto png files in the folder:\nC:\\pics\\converted_png\n\n"
              L"Originals are not changed.");
    EXPECT_EQ(batchProgressText(3, 10), L"Converting... 3/10");
    // Failures are subtracted, 10 - 2 = 8. With none, the note in brackets is left out.
    EXPECT_EQ(batchSummaryText(10, 2, 10, L"C:\\pics\\converted_png"),
              L"Converted 8 of 10 files into C:\\pics\\converted_png  (2 failed)");
    EXPECT_EQ(batchSummaryText(10, 0, 10, L"C:\\pics\\converted_png"),
              L"Converted 10 of 10 files into C:\\pics\\converted_png");
}
