// The format table's questions: which names are pictures, archives and camera RAW files.
#include <gtest/gtest.h>

#include <string>

#include "core/formats.h"

using namespace lumora;

TEST(DetectString, PictureTestsFollowTheFormatTable) {
    // Every announced picture and camera RAW extension is a picture for batch conversion and
    // archive pages; archives and the unannounced IFF names are not; unknown names are nothing.
    for (const std::wstring& ext : pictureExtensions()) EXPECT_TRUE(isPictureExtension(ext)) << std::string(ext.begin(), ext.end());
    for (const std::wstring& ext : rawExtensions()) EXPECT_TRUE(isPictureExtension(ext)) << std::string(ext.begin(), ext.end());
    for (const std::wstring& ext : archiveExtensions()) EXPECT_FALSE(isPictureExtension(ext));
    for (const wchar_t* ext : {L"ham", L"ham8", L"", L"txt", L"PNG"}) EXPECT_FALSE(isPictureExtension(ext));
    ASSERT_NE(findFormat(L"ham8"), nullptr);
    EXPECT_EQ(findFormat(L"ham8")->route, FormatRoute::Ilbm);
    EXPECT_FALSE(findFormat(L"ham8")->announced);
}
