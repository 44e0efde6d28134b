// The portable half of archive pages: archive and page names, the extraction folder's name and
// the guard on what the clean-up may delete, the tar.exe command line and its texts, and the
// quick look into a zip's directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "load/archive.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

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

namespace {

// What the quick look says of a zip made by Info-ZIP's zip from the named files.
ArchiveLook lookAtZip(const TempDir& dir, const std::vector<std::string>& names, const std::string& zipOptions) {
    std::string list;
    for (const std::string& name : names) {
        const std::string path = dir.file("in/" + name);
        run("mkdir -p \"$(dirname '" + path + "')\"");
        writeText(path, "content of " + name);
        list += " '" + name + "'";
    }
    const std::string zip = dir.file("test.zip");
    run("rm -f '" + zip + "'");
    if (run("cd '" + dir.file("in") + "' && zip -q " + zipOptions + " '" + zip + "'" + list) != 0) return ArchiveLook::Unknown;
    const std::vector<uint8_t> bytes = readBytes(zip);
    const size_t tail = std::min<size_t>(bytes.size(), kZipEndSearchBytes);
    uint64_t offset = 0;
    uint32_t size = 0;
    if (!findZipDirectory(ByteView(bytes).subspan(bytes.size() - tail), bytes.size(), offset, size)) return ArchiveLook::Unknown;
    return zipDirectoryPages(ByteView(bytes).subspan(static_cast<size_t>(offset), size));
}

}  // namespace

// The quick look finds the pages a zip's directory names, by the same rule as the unpacked
// files (resource-fork shadows and other files do not count), in sub-folders too.
TEST(Archive, ZipDirectoryLook) {
    ASSERT_TRUE(haveTool("zip"));
    TempDir dir;
    const struct {
        std::vector<std::string> names;
        ArchiveLook look;
    } cases[] = {
        {{"page1.jpg"}, ArchiveLook::HasPages},
        {{"notes.txt", "sub/deeper/p.PNG"}, ArchiveLook::HasPages},
        {{"readme.txt", "data.bin"}, ArchiveLook::NoPages},
        {{"._cover.jpg", "info.txt"}, ArchiveLook::NoPages},
        {{"sub.jpg/inside.txt"}, ArchiveLook::NoPages},  // a folder named like a picture
    };
    for (const auto& c : cases) {
        TempDir each;
        EXPECT_EQ(lookAtZip(each, c.names, ""), c.look) << c.names.front();
    }
}

// The end record is found behind a comment; damaged directories and ends leave it Unknown.
TEST(Archive, ZipDirectoryLookOnDamagedFiles) {
    ASSERT_TRUE(haveTool("zip"));
    TempDir dir;
    writeText(dir.file("p.jpg"), "x");
    writeText(dir.file("comment.txt"), "a comment that follows the end record\n");
    const std::string zip = dir.file("c.zip");
    ASSERT_EQ(run("cd '" + dir.path() + "' && zip -q -z c.zip p.jpg < comment.txt"), 0);
    std::vector<uint8_t> bytes = readBytes(zip);
    uint64_t offset = 0;
    uint32_t size = 0;
    ASSERT_TRUE(findZipDirectory(ByteView(bytes), bytes.size(), offset, size));
    EXPECT_EQ(zipDirectoryPages(ByteView(bytes).subspan(static_cast<size_t>(offset), size)), ArchiveLook::HasPages);
    // The directory's first entry damaged: nothing can be said.
    std::vector<uint8_t> damaged(bytes.begin() + static_cast<long>(offset), bytes.begin() + static_cast<long>(offset + size));
    damaged[0] ^= 0xFF;
    EXPECT_EQ(zipDirectoryPages(ByteView(damaged)), ArchiveLook::Unknown);
    // A name running past the directory's end.
    std::vector<uint8_t> cut(damaged.begin(), damaged.end());
    cut[0] ^= 0xFF;
    cut.resize(50);
    EXPECT_EQ(zipDirectoryPages(ByteView(cut)), ArchiveLook::Unknown);
    // An end record that places the directory beyond itself, and bytes without one.
    std::vector<uint8_t> moved = bytes;
    size_t end = bytes.size() - 22;
    while (end > 0 && !(moved[end] == 0x50 && moved[end + 1] == 0x4B && moved[end + 2] == 5 && moved[end + 3] == 6)) --end;
    ASSERT_GT(moved[end + 20] | moved[end + 21], 0) << "the comment is behind the end record";
    moved[end + 16] = 0xF0;
    moved[end + 17] = 0xFF;
    EXPECT_FALSE(findZipDirectory(ByteView(moved), moved.size(), offset, size));
    const std::vector<uint8_t> none(100, 0);
    EXPECT_FALSE(findZipDirectory(ByteView(none), none.size(), offset, size));
    // Too few bytes for any end record.
    EXPECT_FALSE(findZipDirectory(ByteView(bytes).first(10), 10, offset, size));
}
