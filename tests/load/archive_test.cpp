// The portable half of archive pages: archive and page names, the extraction folder's name and
// the guard on what the clean-up may delete, the tar.exe command line and its texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "load/archive.h"

using namespace lumora;

TEST(Archive, ArchivePathsByLowerCasedExtension) {
    struct Case {
        const wchar_t* path;
        bool archive;
    };
    const Case cases[] = {
        {L"C:\\comics\\a.zip", true},   {L"C:\\comics\\A.CBZ", true},   {L"b.Cb7", true},
        {L"c.rar", true},               {L"d.cbr", true},               {L"e.7z", true},
        {L"f.alz", true},               {L"g.hv3", true},               {L"h.tar", false},
        {L"i.zipx", false},             {L"j.gz", false},               {L"zip", false},
        {L"C:\\box.zip\\page", false},  {L"/box.cbz/page", false},      {L"C:\\box.zip\\page.png", false},
        {L"", false},                   {L"k.zip.png", false},          {L"l.png.zip", true},
    };
    for (const Case& c : cases) EXPECT_EQ(isArchivePath(c.path), c.archive) << c.path;
}

TEST(Archive, PageNames) {
    struct Case {
        const wchar_t* name;
        bool page;
    };
    const Case cases[] = {
        {L"1.jpg", true},         {L"PAGE.PNG", true},     {L"scan.tiff", true},    {L"cover.webp", true},
        {L"shot.nef", true},      {L"shot.CR2", true},     {L"x.3fr", true},        {L"art.svg", true},
        {L"notes.txt", false},    {L"ComicInfo.xml", false}, {L"Thumbs.db", false}, {L"inner.zip", false},
        {L"inner.cbz", false},    {L"noext", false},       {L"png", false},         {L"a.png.txt", false},
        // Resource-fork shadows: three characters or more beginning with "._".
        {L"._cover.jpg", false},  {L"._.png", false},      {L"._1.png", false},     {L"._", false},
        {L"._a", false},          {L"_.png", true},        {L"a._b.png", true},     {L".png", true},
        {L"._tiff", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isPageFileName(c.name), c.page) << c.name;

    EXPECT_TRUE(isResourceForkName(L"._x"));
    EXPECT_FALSE(isResourceForkName(L"._"));
    EXPECT_FALSE(isResourceForkName(L"_._x"));
    EXPECT_FALSE(isPageExtension(L""));
    EXPECT_FALSE(isPageExtension(L"PNG"));  // callers pass the lower-cased extension
}

TEST(Archive, ExtractionFolderNames) {
    EXPECT_EQ(extractionFolderName(4312, 98765432), L"LumoraWLX_4312_98765432");
    EXPECT_EQ(extractionFolderName(0, 0), L"LumoraWLX_0_0");
    EXPECT_EQ(extractionFolderName(4294967295u, 18446744073709551615ull),
              L"LumoraWLX_4294967295_18446744073709551615");
    EXPECT_EQ(extractionFolderPath(L"C:\\Users\\me\\AppData\\Local\\Temp\\", 4312, 98765432),
              L"C:\\Users\\me\\AppData\\Local\\Temp\\LumoraWLX_4312_98765432");
}

TEST(Archive, OnlyOwnExtractionFoldersAreRemovable) {
    const std::wstring temp = L"C:\\Users\\me\\AppData\\Local\\Temp\\";
    const std::wstring own = extractionFolderPath(temp, 4312, 98765432);
    EXPECT_TRUE(isExtractionFolderPath(own, temp));
    EXPECT_TRUE(isExtractionFolderPath(L"\\\\server\\share\\tmp\\LumoraWLX_1_2", L"\\\\server\\share\\tmp\\"));

    struct Case {
        std::wstring path;
        std::wstring temp;
    };
    const Case refused[] = {
        {own + L"\\", temp},
        {own + L"\\sub", temp},
        {own + L"\\..\\..", temp},
        {temp + L"LumoraWLX_1_2\\..\\..\\Documents", temp},
        {temp + L"lumorawlx_1_2", temp},
        {temp + L"LumoraWLX_1", temp},
        {temp + L"LumoraWLX_1_", temp},
        {temp + L"LumoraWLX__2", temp},
        {temp + L"LumoraWLX_1_2x", temp},
        {temp + L"LumoraWLX_-1_2", temp},
        {temp + L"LumoraWLX_1_2 ", temp},
        {temp + L"xLumoraWLX_1_2", temp},
        {temp, temp},
        {L"D:\\Temp\\LumoraWLX_1_2", temp},
        {L"LumoraWLX_1_2", L""},
        {L"Temp\\LumoraWLX_1_2", L"Temp\\"},
        {L"C:\\TempLumoraWLX_1_2", L"C:\\Temp"},
        {L"C:LumoraWLX_1_2", L"C:"},
        {L"", L""},
    };
    for (const Case& c : refused) {
        EXPECT_FALSE(isExtractionFolderPath(c.path, c.temp)) << std::string(c.path.begin(), c.path.end());
    }
}

TEST(Archive, TarCommandLine) {
    EXPECT_EQ(tarCommandLine(L"C:\\Windows\\system32", L"D:\\Comics\\My Comic (2020).cbz",
                             L"C:\\Temp\\LumoraWLX_7_99"),
              L"\"C:\\Windows\\system32\\tar.exe\" -xf \"D:\\Comics\\My Comic (2020).cbz\" -C "
              L"\"C:\\Temp\\LumoraWLX_7_99\"");
    // Paths go in as they are: nothing escaped, nothing trimmed.
    EXPECT_EQ(tarCommandLine(L"S", L" a\"b ", L""), L"\"S\\tar.exe\" -xf \" a\"b \" -C \"\"");
}

TEST(Archive, ExtractionTexts) {
    EXPECT_EQ(std::wstring(kTarStartFailedText), L"Cannot start tar.exe (Windows 10 1803+ required).");
    EXPECT_EQ(tarExitCodeText(1), L"tar.exe could not fully extract the archive (exit code 1).");
    EXPECT_EQ(tarExitCodeText(0xFFFFFFFFu), L"tar.exe could not fully extract the archive (exit code 4294967295).");
    EXPECT_EQ(tarExitCodeText(0xC0000005u), L"tar.exe could not fully extract the archive (exit code 3221225477).");
    EXPECT_EQ(kExtractionTimeoutMs, 600000u);
}
