// Text helpers: file names, extensions, stems and folders of paths.
#include <gtest/gtest.h>

#include "core/text.h"

using namespace lumora;

TEST(FileExtension, LowerCasesOnlyTheLastNameSegment) {
    // A dot before the last slash of either kind belongs to a folder, so a.b and y.svg give no
    // extension.
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"photo.JPG", L"jpg"}, {L"C:\\a.b\\file", L""}, {L"name.", L""},        {L"/x/y.svg/pic", L""},
        {L"a.tar.GZ", L"gz"},   {L"noext", L""},         {L"C:\\d\\.hidden", L"hidden"}};
    for (const auto& [path, ext] : cases) EXPECT_EQ(fileExtension(path), ext) << toUtf8(path);
}

TEST(PathHelpers, NamesStemsAndFolders) {
    EXPECT_EQ(fileNameOf(L"C:\\dir/sub\\pic.png"), L"pic.png");
    EXPECT_EQ(fileNameOf(L"pic.png"), L"pic.png");
    EXPECT_EQ(stemOf(L"C:\\dir\\anim.v2.gif"), L"anim.v2");
    // The leading dot splits the name too, leaving no stem; fileExtension gives hidden.
    EXPECT_EQ(stemOf(L"C:\\dir\\.hidden"), L"");
    EXPECT_EQ(stemOf(L"C:\\dir\\plain"), L"plain");
    EXPECT_EQ(folderOf(L"C:\\dir\\pic.png"), L"C:\\dir");
    // With no separator the result is the current folder, not an empty string.
    EXPECT_EQ(folderOf(L"pic.png"), L".");
}
