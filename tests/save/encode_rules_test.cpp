/*
 * Checks the save rules that need no encoder: picking a format and a file name, the save dialog's
 * filter string, flattening onto white and building an exact palette. The dialog tests hang
 * together, because the filter number that the target rule receives counts the entries of that
 * filter string. Pixels are built in memory and nothing is written to disk.
 */
#include <gtest/gtest.h>

#include "save/encode_rules.h"

using namespace lumora;

TEST(EncodeRules, FormatsAndExtensions) {
    EXPECT_STREQ(extensionFor(kJpeg), L".jpg");
    EXPECT_STREQ(extensionFor(kBmp), L".bmp");
    EXPECT_STREQ(extensionFor(kTiff), L".tif");
    for (int32_t other : {int32_t{kPng}, int32_t{kSameFormat}, int32_t{9}, int32_t{-1}}) EXPECT_STREQ(extensionFor(other), L".png") << other;
    const std::pair<const wchar_t*, std::optional<int32_t>> table[] = {
        {L"png", kPng},   {L"jpg", kJpeg},  {L"jpeg", kJpeg}, {L"jpe", kJpeg},         {L"jfif", kJpeg},
        {L"bmp", kBmp},   {L"tif", kTiff},  {L"tiff", kTiff}, {L"gif", std::nullopt}, {L"", std::nullopt},
        {L"PNG", std::nullopt}};
    // The lookup is case-sensitive: L"PNG" gives no format, so a caller has to lower the case
    // first.
    for (const auto& [ext, format] : table) EXPECT_EQ(formatFromExtension(ext), format);
}

TEST(EncodeRules, SaveDialogFilterList) {
    const std::wstring with = saveDialogFilter(true);
    static const wchar_t literal[] =
        L"Same format as original (lossless)\0*.*\0PNG\0*.png\0JPEG\0*.jpg;*.jpeg\0BMP\0*.bmp\0TIFF\0*.tif;*.tiff\0";
    const std::wstring expected(literal, sizeof literal / sizeof literal[0]);  // ends in two NULs
    EXPECT_EQ(with, expected);
    // Without the same-format entry the list starts at the label PNG, so the filter number of each
    // remaining entry drops by one.
    EXPECT_EQ(saveDialogFilter(false), expected.substr(expected.find(L"PNG")));
}

TEST(EncodeRules, DialogChoiceRules) {
    struct Case { const wchar_t* typed; uint32_t filter; bool offerSame; const wchar_t* path; int32_t format; };
    const Case cases[] = {
        {L"C:\\p\\shot.jpeg", 1, false, L"C:\\p\\shot.jpeg", kJpeg},   // typed extension beats the PNG filter
        {L"C:\\p\\shot", 4, false, L"C:\\p\\shot.tif", kTiff},         // TIFF filter appends .tif
        {L"C:\\p\\shot.xyz", 3, false, L"C:\\p\\shot.xyz.bmp", kBmp},  // unknown extension: filter's own
        {L"C:\\p\\shot", 1, true, L"C:\\p\\shot", kSameFormat},        // same-format entry keeps the name
        {L"C:\\p\\shot", 2, true, L"C:\\p\\shot.png", kPng},
        {L"C:\\p\\shot", 9, true, L"C:\\p\\shot.tif", kTiff},          // beyond the list: TIFF
    };
    for (const Case& c : cases) {
        const SaveTarget t = resolveSaveTarget(c.typed, c.filter, c.offerSame);
        EXPECT_EQ(t.path, c.path);
        EXPECT_EQ(t.format, c.format);
    }
}

TEST(EncodeRules, FlatteningOntoWhite) {
    Frame f;
    allocateFrame(f, 3, 1);
    // Bytes are B, G, R, A, premultiplied: half-transparent red adds 255 - 128 = 127 to each
    // channel, giving 127, 127, 255.
    const uint8_t px[] = {0, 0, 128, 128, /*clear*/ 0, 0, 0, 0, /*opaque*/ 10, 20, 30, 255};
    std::copy(std::begin(px), std::end(px), f.pixels.begin());
    const std::vector<uint8_t> out = flattenOntoWhite(f);
    EXPECT_EQ(out, (std::vector<uint8_t>{127, 127, 255, 255, 255, 255, 10, 20, 30}));
}

TEST(EncodeRules, ExactPaletteKeepsFirstAppearanceOrderAndStopsAt257) {
    std::vector<uint32_t> pixels;
    // 199 * 0x010203 still fits in 24 bits, so the alpha byte stays 0x80 and the 200 colours all
    // differ.
    for (uint32_t i = 0; i < 200; ++i) pixels.push_back(0x80000000u | (i * 0x010203u));
    pixels.push_back(pixels[5]);
    auto picture = buildExactPalette(pixels.data(), pixels.size());
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->palette.size(), 200u);
    EXPECT_EQ(picture->palette[7], pixels[7]);
    EXPECT_EQ(picture->indices.back(), 5);
    std::vector<uint32_t> many;
    for (uint32_t i = 0; i < 256; ++i) many.push_back(0xFF000000u | i);
    EXPECT_TRUE(buildExactPalette(many.data(), many.size()));
    // An 8-bit index reaches 256 colours; this 257th makes an exact palette impossible.
    many.push_back(0xFF00FFFFu);
    EXPECT_FALSE(buildExactPalette(many.data(), many.size()));
}
