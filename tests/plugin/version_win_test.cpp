// The version information compiled into Lumora.wlx64, read back as Windows reads it.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <vector>

#include "test_support.h"

using namespace lumora::test;

namespace {

// Looks up one string of the version resource. VerQueryValueW hands back a pointer into block, so
// the text is copied out before block can go. A name that isn't there gives an empty string, the
// same as a string stored empty.
std::wstring queryString(const std::vector<uint8_t>& block, const wchar_t* name) {
    wchar_t* value = nullptr;
    UINT length = 0;
    // Strings sit under a table named in the key, so one stored only under another table counts as
    // absent here.
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) || !value) return L"";
    // The reported length can include the terminating null; wcsnlen stops at it and reads no
    // further than length.
    return std::wstring(value, wcsnlen(value, length));
}

}  // namespace

TEST(PluginVersion, ResourceCarriesTheProjectVersionAndNames) {
    const char* bin = std::getenv("LUMORA_BIN");
    const std::wstring dll = widePath(std::string(bin ? bin : LUMORA_BINARY_DIR "/bin") + "/Lumora.wlx64");
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(dll.c_str(), &ignored);
    // A size of zero means the file or its version resource wasn't found, and the test stops
    // before it reads an empty block.
    ASSERT_GT(size, 0u);
    std::vector<uint8_t> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(dll.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedLength = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedLength));
    // The signature shows that the root query really gave the fixed part, before its fields are
    // trusted.
    ASSERT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    const std::wstring expected = std::to_wstring(LUMORA_VERSION_MAJOR) + L"." + std::to_wstring(LUMORA_VERSION_MINOR) +
                                  L"." + std::to_wstring(LUMORA_VERSION_PATCH);
    // Each DWORD packs two 16-bit parts: version 1.2.3 has 0x00010002 in dwFileVersionMS and 3 in
    // the high word of dwFileVersionLS.
    EXPECT_EQ(HIWORD(fixed->dwFileVersionMS), LUMORA_VERSION_MAJOR);
    EXPECT_EQ(LOWORD(fixed->dwFileVersionMS), LUMORA_VERSION_MINOR);
    EXPECT_EQ(HIWORD(fixed->dwFileVersionLS), LUMORA_VERSION_PATCH);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

    EXPECT_EQ(queryString(block, L"ProductName"), L"Lumora");
    EXPECT_EQ(queryString(block, L"FileVersion"), expected);
    EXPECT_EQ(queryString(block, L"ProductVersion"), expected);
    EXPECT_EQ(queryString(block, L"OriginalFilename"), L"Lumora.wlx64");
    EXPECT_NE(queryString(block, L"FileDescription").find(L"Lister plugin"), std::wstring::npos);
    EXPECT_NE(queryString(block, L"LegalCopyright").find(L"Lumora developers"), std::wstring::npos);
    EXPECT_TRUE(queryString(block, L"CompanyName").empty());
}
