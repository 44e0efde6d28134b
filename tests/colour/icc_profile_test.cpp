// ICC profile descriptions and the sRGB test: real profiles that Debian ships (icc-profiles-free
// for version 2 "desc" tags, colord-data for version 4 "mluc" tags) against exiftool's reading of
// them, and made-up profiles for every bound of the tag walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "colour/colour_engine.h"
#include "colour/icc_profile.h"
#include "core/bytes.h"
#include "core/text.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

using Bytes = std::vector<uint8_t>;

const char kFreeProfiles[] = "/usr/share/color/icc/";
const char kColordProfiles[] = "/usr/share/color/icc/colord/";

std::wstring describe(const Bytes& bytes) { return iccProfileDescription(ByteView(bytes.data(), bytes.size())); }
bool srgb(const Bytes& bytes) { return isSrgbProfile(ByteView(bytes.data(), bytes.size())); }

void putBe32(Bytes& bytes, size_t at, uint32_t v) {
    bytes[at] = uint8_t(v >> 24);
    bytes[at + 1] = uint8_t(v >> 16);
    bytes[at + 2] = uint8_t(v >> 8);
    bytes[at + 3] = uint8_t(v);
}
void appendBe32(Bytes& bytes, uint32_t v) {
    bytes.resize(bytes.size() + 4);
    putBe32(bytes, bytes.size() - 4, v);
}
void appendText(Bytes& bytes, const std::string& text) { bytes.insert(bytes.end(), text.begin(), text.end()); }

// exiftool's first "Profile Description" of each file, in one run (with -a every record of a
// "mluc" tag is listed in file order, so the first line after a file's heading is its first record).
std::vector<std::wstring> exiftoolDescriptions(const std::vector<std::string>& paths) {
    TempDir dir;
    const std::string out = dir.file("desc.txt");
    std::string command = "exiftool -a -s3 -ProfileDescription";
    for (const std::string& path : paths) command += " '" + path + "'";
    EXPECT_EQ(run(command + " > '" + out + "'"), 0);
    const Bytes text = readBytes(out);
    std::vector<std::wstring> firsts;
    bool headingSeen = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = start;
        while (end < text.size() && text[end] != '\n') ++end;
        const std::string line(text.begin() + static_cast<long>(start), text.begin() + static_cast<long>(end));
        start = end + 1;
        if (line.rfind("========", 0) == 0) {
            headingSeen = true;
        } else if (headingSeen) {
            firsts.push_back(fromUtf8(line));
            headingSeen = false;
        }
    }
    return firsts;
}

// Where the first "desc" entry of the tag table points: its offset and size.
struct TagPlace {
    uint32_t entry = 0;  // offset of the table entry
    uint32_t offset = 0;
    uint32_t size = 0;
};
TagPlace findDescTag(const Bytes& profile) {
    const uint32_t count = readBe32(profile.data() + 128);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t entry = 132 + 12 * i;
        if (std::memcmp(profile.data() + entry, "desc", 4) == 0)
            return {entry, readBe32(profile.data() + entry + 4), readBe32(profile.data() + entry + 8)};
    }
    ADD_FAILURE() << "no desc tag";
    return {};
}

// A made-up profile: a 128-byte header (size field only), the tag table, then each tag's data
// in order, four-byte aligned.
struct Tag {
    std::string signature;
    Bytes data;
};
Bytes makeProfile(const std::vector<Tag>& tags) {
    Bytes out(128, 0);
    appendBe32(out, static_cast<uint32_t>(tags.size()));
    uint32_t dataAt = static_cast<uint32_t>(132 + 12 * tags.size());
    for (const Tag& t : tags) {
        appendText(out, t.signature);
        appendBe32(out, dataAt);
        appendBe32(out, static_cast<uint32_t>(t.data.size()));
        dataAt += static_cast<uint32_t>((t.data.size() + 3) & ~size_t{3});
    }
    for (const Tag& t : tags) {
        out.insert(out.end(), t.data.begin(), t.data.end());
        out.resize((out.size() + 3) & ~size_t{3}, 0);
    }
    putBe32(out, 0, static_cast<uint32_t>(out.size()));
    return out;
}

// "desc" text description type holding `ascii` and its NUL (count = length + 1 unless given),
// padded with the empty Unicode and ScriptCode parts the way version 2 writers do.
Bytes textDescTag(const std::string& ascii, int64_t count = -1) {
    Bytes tag;
    appendText(tag, "desc");
    appendBe32(tag, 0);
    appendBe32(tag, count < 0 ? static_cast<uint32_t>(ascii.size() + 1) : static_cast<uint32_t>(count));
    appendText(tag, ascii);
    tag.push_back(0);
    tag.resize(tag.size() + 4 + 4 + 2 + 1 + 67, 0);
    return tag;
}

// "mluc" with records of (language+country, UTF-16BE text); `lengthOverride` replaces the first
// record's byte length.
Bytes mlucTag(const std::vector<std::pair<std::string, std::u16string>>& records, int64_t lengthOverride = -1) {
    Bytes tag;
    appendText(tag, "mluc");
    appendBe32(tag, 0);
    appendBe32(tag, static_cast<uint32_t>(records.size()));
    appendBe32(tag, 12);
    uint32_t at = static_cast<uint32_t>(16 + 12 * records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        appendText(tag, records[i].first);
        const uint32_t length = static_cast<uint32_t>(records[i].second.size() * 2);
        appendBe32(tag, i == 0 && lengthOverride >= 0 ? static_cast<uint32_t>(lengthOverride) : length);
        appendBe32(tag, at);
        at += length;
    }
    for (const auto& record : records) {
        for (char16_t c : record.second) {
            tag.push_back(uint8_t(c >> 8));
            tag.push_back(uint8_t(c));
        }
    }
    return tag;
}

Bytes withEntrySize(Bytes profile, uint32_t size) {
    putBe32(profile, findDescTag(profile).entry + 8, size);
    return profile;
}
Bytes withEntryOffset(Bytes profile, uint32_t offset) {
    putBe32(profile, findDescTag(profile).entry + 4, offset);
    return profile;
}
Bytes cut(Bytes profile, size_t length) {
    profile.resize(length);
    return profile;
}

}  // namespace

TEST(IccProfileDescription, RealProfilesReadLikeExiftool) {
    struct Case {
        std::string path;
        int version;
        const char* type;
    };
    const Case cases[] = {
        {std::string(kFreeProfiles) + "compatibleWithAdobeRGB1998.icc", 2, "desc"},
        {std::string(kFreeProfiles) + "sRGB.icc", 2, "desc"},
        {std::string(kFreeProfiles) + "LStar-RGB.icc", 2, "desc"},
        {std::string(kFreeProfiles) + "Gray.icc", 2, "desc"},
        {std::string(kColordProfiles) + "ProPhotoRGB.icc", 4, "mluc"},
        {std::string(kColordProfiles) + "AdobeRGB1998.icc", 4, "mluc"},  // 30 records, enUS first
        {std::string(kColordProfiles) + "x11-colors.icc", 4, "mluc"},    // 32 records, enUS first
    };
    std::vector<std::string> paths;
    for (const Case& c : cases) paths.push_back(c.path);
    const std::vector<std::wstring> want = exiftoolDescriptions(paths);
    ASSERT_EQ(want.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        const Case& c = cases[i];
        const Bytes profile = readBytes(c.path);
        ASSERT_GT(profile.size(), 132u) << c.path << " (scripts/setup.sh installs it)";
        EXPECT_EQ(profile[8], c.version) << c.path;
        EXPECT_EQ(std::memcmp(profile.data() + findDescTag(profile).offset, c.type, 4), 0) << c.path;
        ASSERT_FALSE(want[i].empty()) << c.path;
        EXPECT_EQ(describe(profile), want[i]) << c.path;
    }
    // Only the first record of a multi-localised tag is used, whatever its language.
    EXPECT_EQ(describe(readBytes(std::string(kColordProfiles) + "x11-colors.icc")), L"X11 Colors");
}

// A prefix of a real profile gives either nothing or the whole description, and the whole one
// exactly from the length where the "desc" tag ends (every prefix up to a little beyond that,
// then a sample of the longer ones).
TEST(IccProfileDescription, CutProfilesGiveTheWholeTextOrNothing) {
    for (const std::string& path : {std::string(kFreeProfiles) + "compatibleWithAdobeRGB1998.icc",
                                   std::string(kColordProfiles) + "ProPhotoRGB.icc"}) {
        const Bytes profile = readBytes(path);
        ASSERT_GT(profile.size(), 132u) << path;
        const std::wstring full = describe(profile);
        ASSERT_FALSE(full.empty()) << path;
        const TagPlace desc = findDescTag(profile);
        const size_t tagEnd = size_t{desc.offset} + desc.size;
        for (size_t n = 0; n <= profile.size(); n += n < tagEnd + 64 ? 1 : 97) {
            const Bytes prefix(profile.begin(), profile.begin() + static_cast<long>(n));  // exact size for ASan
            const std::wstring got = describe(prefix);
            if (n >= tagEnd) {
                EXPECT_EQ(got, full) << path << " cut to " << n;
            } else {
                EXPECT_EQ(got, L"") << path << " cut to " << n;
            }
        }
    }
}

TEST(IccProfileDescription, EveryBoundOfTheTagWalk) {
    const Bytes adobe = makeProfile({{"cprt", Bytes(20, 'x')}, {"desc", textDescTag("Adobe RGB")}});
    const Bytes v4 = makeProfile({{"desc", mlucTag({{"enUS", u"ProPhoto"}, {"deDE", u"Zweite"}})}});
    const TagPlace adobeDesc = findDescTag(adobe);
    const size_t adobeEnd = size_t{adobeDesc.offset} + adobeDesc.size;
    const uint32_t v4Size = findDescTag(v4).size;

    Bytes hugeCount = adobe;  // the walk stops at the profile's end, not at the count
    putBe32(hugeCount, 128, 0xFFFFFFFF);
    Bytes zeroCount = adobe;
    putBe32(zeroCount, 128, 0);
    Bytes oneCount = adobe;  // "desc" is the second entry
    putBe32(oneCount, 128, 1);
    Bytes otherType = adobe;
    std::memcpy(otherType.data() + adobeDesc.offset, "text", 4);

    struct Case {
        const char* name;
        Bytes profile;
        std::wstring want;
    };
    const Case cases[] = {
        {"version 2 text after another tag", adobe, L"Adobe RGB"},
        {"Latin-1 bytes", makeProfile({{"desc", textDescTag("Caf\xE9 \xA9")}}), L"Caf\u00E9 \u00A9"},
        {"empty profile", {}, L""},
        {"131 bytes", cut(adobe, 131), L""},
        {"132 bytes, no room for an entry", cut(adobe, 132), L""},
        {"tag entry cut by one byte", cut(makeProfile({{"desc", textDescTag("A")}}), 143), L""},
        {"tag count 0", zeroCount, L""},
        {"tag count stops before desc", oneCount, L""},
        {"tag count far beyond the table", hugeCount, L"Adobe RGB"},
        {"no desc tag", makeProfile({{"cprt", Bytes(20, 'x')}, {"wtpt", Bytes(20, 0)}}), L""},
        {"tag ends at the profile's end", cut(adobe, adobeEnd), L"Adobe RGB"},
        {"tag ends one byte past it", cut(adobe, adobeEnd - 1), L""},
        {"offset + size wraps 32 bits", withEntrySize(withEntryOffset(adobe, 0xFFFFFFF0u), 0x20), L""},
        {"size 11", withEntrySize(adobe, 11), L""},
        {"ASCII count 0", makeProfile({{"desc", textDescTag("Abc", 0)}}), L""},
        {"ASCII count 1 (only the NUL)", makeProfile({{"desc", textDescTag("", 1)}}), L""},
        {"ASCII count fills the tag exactly", withEntrySize(makeProfile({{"desc", textDescTag("Abcd")}}), 12 + 5),
         L"Abcd"},
        {"ASCII count one past the tag", withEntrySize(makeProfile({{"desc", textDescTag("Abcd")}}), 12 + 4), L""},
        {"other tag type", otherType, L""},
        {"first desc malformed, second fine",
         makeProfile({{"desc", textDescTag("Bad", 0)}, {"desc", textDescTag("Good")}}), L""},
        {"mluc first record only", v4, L"ProPhoto"},
        {"mluc size 27", withEntrySize(v4, 27), L""},
        {"mluc length 1", makeProfile({{"desc", mlucTag({{"enUS", u"Ab"}}, 1)}}), L""},
        {"mluc length 0", makeProfile({{"desc", mlucTag({{"enUS", u"Ab"}}, 0)}}), L""},
        {"mluc length 2", makeProfile({{"desc", mlucTag({{"enUS", u"Ab"}}, 2)}}), L"A"},
        {"mluc odd length", makeProfile({{"desc", mlucTag({{"enUS", u"Abc"}}, 5)}}), L"Ab"},
        {"mluc NUL characters kept", makeProfile({{"desc", mlucTag({{"enUS", std::u16string(u"AB\0\0", 4)}})}}),
         std::wstring(L"AB\0\0", 4)},
        {"mluc text cut at the tag's end", withEntrySize(v4, v4Size - 2 * 6 - 1), L"ProPhot"},
        {"mluc non-ASCII characters", makeProfile({{"desc", mlucTag({{"ruRU", u"\u0426\u0432\u0435\u0442"}})}}),
         L"\u0426\u0432\u0435\u0442"},
    };
    for (const Case& c : cases) EXPECT_EQ(describe(c.profile), c.want) << c.name;

    // The record offset is relative to the tag and may point anywhere: far beyond the tag, nothing
    // is read; the string length alone never lets a read leave the tag.
    Bytes farRecord = makeProfile({{"desc", mlucTag({{"enUS", u"Abc"}})}});
    putBe32(farRecord, findDescTag(farRecord).offset + 24, 0xFFFFFFFE);
    EXPECT_EQ(describe(farRecord), L"");
    Bytes longRecord = makeProfile({{"desc", mlucTag({{"enUS", u"Abc"}}, 0xFFFFFFFF)}});
    EXPECT_EQ(describe(longRecord), L"Abc");
}

TEST(IccProfileDescription, DetailsTextFallsBackToEmbeddedProfile) {
    const Bytes named = makeProfile({{"desc", textDescTag("Wide Gamut")}});
    const Bytes countOne = makeProfile({{"desc", textDescTag("", 1)}});
    Bytes otherType = makeProfile({{"desc", textDescTag("Wide Gamut")}});
    std::memcpy(otherType.data() + findDescTag(otherType).offset, "XYZ ", 4);
    EXPECT_EQ(colorProfileText(ByteView(named.data(), named.size())), L"Wide Gamut");
    EXPECT_EQ(colorProfileText(ByteView(countOne.data(), countOne.size())), L"embedded ICC profile");
    EXPECT_EQ(colorProfileText(ByteView(otherType.data(), otherType.size())), L"embedded ICC profile");
    EXPECT_EQ(colorProfileText(ByteView()), L"embedded ICC profile");
}

// What a profile does decides, not what it is called: the sRGB profiles of several makers
// (Little CMS's version 2 and 4 ones as Debian ships them, Artifex's two) count as sRGB;
// profiles whose names hold "sRGB" but whose colours are others do not (Artifex's e-sRGB, and
// Adobe RGB, ROMM RGB and Rec. 709 profiles renamed), nor anything Little CMS cannot open.
TEST(IsSrgbProfile, DecidedByWhatTheProfileDoesNotByItsName) {
    // The profile with the first four characters of its description replaced by "sRGB".
    auto renamed = [](const std::string& path) {
        Bytes profile = readBytes(path);
        const TagPlace desc = findDescTag(profile);
        const bool mluc = std::memcmp(profile.data() + desc.offset, "mluc", 4) == 0;
        const uint32_t text = mluc ? desc.offset + readBe32(profile.data() + desc.offset + 24) : desc.offset + 12;
        for (int i = 0; i < 4; ++i) {
            if (mluc) {
                profile[text + 2 * i] = 0;
                profile[text + 2 * i + 1] = static_cast<uint8_t>("sRGB"[i]);
            } else {
                profile[text + i] = static_cast<uint8_t>("sRGB"[i]);
            }
        }
        return profile;
    };
    const std::string gs = std::string(kFreeProfiles) + "ghostscript/";
    struct Case {
        const char* name;
        Bytes profile;
        bool want;
    };
    Bytes srgbCut = readBytes(std::string(kFreeProfiles) + "sRGB.icc");
    srgbCut.resize(srgbCut.size() / 2);
    const Case cases[] = {
        {"Little CMS sRGB, version 2", readBytes(std::string(kFreeProfiles) + "sRGB.icc"), true},
        {"Little CMS sRGB, version 4", readBytes(std::string(kColordProfiles) + "sRGB.icc"), true},
        {"Artifex sRGB", readBytes(gs + "srgb.icc"), true},
        {"Artifex default RGB (sRGB)", readBytes(gs + "default_rgb.icc"), true},
        {"Artifex e-sRGB", readBytes(gs + "esrgb.icc"), false},
        {"Adobe RGB named sRGB", renamed(std::string(kFreeProfiles) + "compatibleWithAdobeRGB1998.icc"), false},
        {"ROMM RGB named sRGB", renamed(gs + "rommrgb.icc"), false},
        {"Rec. 709 named sRGB (version 4)", renamed(std::string(kColordProfiles) + "Rec709.icc"), false},
        {"Adobe RGB", readBytes(std::string(kColordProfiles) + "AdobeRGB1998.icc"), false},
        {"sRGB cut in half", srgbCut, false},
        {"the name alone", Bytes{'s', 'R', 'G', 'B'}, false},
        {"empty", {}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(srgb(c.profile), c.want) << c.name;
    // The version 2 ones name sRGB in ASCII in their first bytes.
    for (const Bytes& named : {readBytes(gs + "esrgb.icc"), renamed(gs + "rommrgb.icc")})
        EXPECT_NE(std::string(named.begin(), named.begin() + long(std::min<size_t>(named.size(), 4096))).find("sRGB"),
                  std::string::npos);
}
