// The metadata reader's text rules: rationals, value texts, readable path names, the tag-name
// table, the filters, and the walk's order, line cap and depth limit over hand-built blocks.
#include <gtest/gtest.h>

#include <memory>

#include "core/text.h"
#include "metadata/metadata.h"

using namespace lumora;

namespace {

// The numerator sits in the low 32 bits and the denominator in the high 32, so packed(28, 10) is
// 0x0000000A0000001C. Widening has to come before the shift, because shifting a 32-bit value by 32
// is undefined. Signed parts are passed as their unsigned bit patterns.
uint64_t packed(uint32_t numerator, uint32_t denominator) {
    return (static_cast<uint64_t>(denominator) << 32) | numerator;
}

std::wstring repeated(wchar_t c, size_t n) { return std::wstring(n, c); }

}  // namespace

TEST(MetadataText, RationalsFollowTheirSignedness) {
    struct Case { uint32_t numerator, denominator; bool isSigned; const wchar_t* want; };
    // An unsigned fraction that divides evenly collapses to its quotient, so 72/1 gives "72".
    // 28/10 leaves a remainder and keeps the fraction with its value after it. Values carry four
    // significant digits: 3000000000/7 is about 428571428.6 and prints as 4.286e+08. A zero
    // denominator gives "0" whatever the numerator or signedness.
    const Case cases[] = {
        {72, 1, false, L"72"},
        {28, 10, false, L"28/10 (2.8)"},
        {1, 250, false, L"1/250 (0.004)"},
        {5, 0, false, L"0"},
        {5, 0, true, L"0"},
        {0, 7, false, L"0"},
        {1, 3, false, L"1/3 (0.3333)"},
        {1, 100000, false, L"1/100000 (1e-05)"},
        {3000000000u, 7, false, L"3000000000/7 (4.286e+08)"},     // numerator beyond signed range
        {0x80000000u, 0x80000000u, false, L"1"},                   // divisibility is unsigned
        {1, 0x80000001u, false, L"1/-2147483647 (-4.657e-10)"},  // denominator printed signed
        {static_cast<uint32_t>(-1), 3, true, L"-1/3 (-0.3333)"},
        {2, 1, true, L"2/1 (2)"},                                  // no integer shortcut when signed
        {static_cast<uint32_t>(-7), static_cast<uint32_t>(-2), true, L"-7/-2 (3.5)"},
    };
    for (const Case& c : cases) {
        // The failure label prints the raw unsigned parts, so a signed -1 appears there as
        // 4294967295, with " signed" after it to tell the two readings apart.
        EXPECT_EQ(formatRational(packed(c.numerator, c.denominator), c.isSigned), c.want)
            << c.numerator << "/" << c.denominator << (c.isSigned ? " signed" : "");
    }
}

TEST(MetadataText, ValuesByKind) {
    // Each element is formatted by the unsigned rule and joined with a comma and a space: 24/1
    // shortens to "24", while 28/10 keeps its fraction and its value.
    const uint64_t lens[] = {packed(24, 1), packed(70, 1), packed(28, 10), packed(28, 10)};
    // Twenty elements go past the limit of sixteen. The expected text ends at 16 with no ellipsis,
    // so the rest is dropped without a mark.
    uint64_t twenty[20];
    for (uint32_t i = 0; i < 20; ++i) twenty[i] = packed(i + 1, 1);
    const uint8_t version[] = {0x30, 0x32, 0x33, 0x30};
    // One byte more than the longest array that is still dumped. From 17 bytes on, the text
    // depends on the count alone, so the contents can stay zero.
    uint8_t bytes17[17] = {};
    uint8_t bytes16[16];
    // Multiplying by 17 repeats a hex digit: 1 gives 0x11 and 15 gives 0xFF, which still fits a
    // byte. The sixteen bytes therefore show every hex digit, the letters in upper case, each byte
    // followed by a space, the last one too.
    for (uint8_t i = 0; i < 16; ++i) bytes16[i] = static_cast<uint8_t>(i * 17);
    // The change of letter at 250 shows which part survives the cut at 300: all 250 a's and the
    // first 50 b's, then three dots.
    const std::wstring long500 = repeated(L'a', 250) + repeated(L'b', 250);

    struct Case { const char* what; MetadataValue value; std::wstring want; };
    // Empty input differs by kind: no bytes and no rationals give an empty text, but empty text
    // gives "?". Each CR and each LF becomes one space, so a CR LF pair leaves two. In the last
    // case 299 x's and three breaks make 302 characters, of which 300 are kept, the last being a
    // break turned into a space, and then the dots follow.
    const Case cases[] = {
        {"unsigned rational", MetadataValue::ofRational(packed(28, 10)), L"28/10 (2.8)"},
        {"signed rational", MetadataValue::ofSignedRational(packed(2, 1)), L"2/1 (2)"},
        {"rational vector", MetadataValue::ofRationals(lens, 4), L"24, 70, 28/10 (2.8), 28/10 (2.8)"},
        {"rational vector of 20", MetadataValue::ofRationals(twenty, 20),
         L"1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16"},
        {"empty rational vector", MetadataValue::ofRationals(nullptr, 0), L""},
        {"4 bytes", MetadataValue::ofBytes(version, 4), L"30 32 33 30 "},
        {"16 bytes", MetadataValue::ofBytes(bytes16, 16),
         L"00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF "},
        {"17 bytes", MetadataValue::ofBytes(bytes17, 17), L"(binary 17 bytes)"},
        {"0 bytes", MetadataValue::ofBytes(version, 0), L""},
        {"text", MetadataValue::ofText(L"ExampleCam"), L"ExampleCam"},
        {"no platform text", MetadataValue::ofText(L""), L"?"},
        {"300 characters", MetadataValue::ofText(repeated(L'x', 300)), repeated(L'x', 300)},
        {"301 characters", MetadataValue::ofText(repeated(L'x', 301)), repeated(L'x', 300) + L"..."},
        {"500 characters", MetadataValue::ofText(long500), repeated(L'a', 250) + repeated(L'b', 50) + L"..."},
        {"line breaks", MetadataValue::ofText(L"one\r\ntwo\nthree\rfour"), L"one  two three four"},
        {"break after the cut", MetadataValue::ofText(repeated(L'x', 299) + L"\n\n\n"), repeated(L'x', 299) + L" ..."},
    };
    for (const Case& c : cases) EXPECT_EQ(formatMetadataValue(c.value), c.want) << c.what;
}

TEST(MetadataText, ReadableNamesOfPaths) {
    struct Case { const wchar_t* path; const wchar_t* want; };
    // One leading directory prefix is removed, then each remaining component is named by itself.
    // "/app1/ifd/exif/{ushort=33434}" loses "/app1/ifd/", keeps "exif", and 33434 (0x829A) becomes
    // ExposureTime. "/app1/{ushort=0}/" counts as such a prefix but "/app1/{ushort=1}/" does not,
    // so there app1 stays in the name. Without its leading slash a path matches no prefix, as the
    // last case shows.
    const Case cases[] = {
        {L"/app1/ifd/{ushort=271}", L"Make"},
        {L"/app1/ifd/exif/{ushort=33434}", L"exif/ExposureTime"},
        {L"/app1/ifd/gps/{ushort=2}", L"gps/Tag2"},
        {L"/app1/ifd/gps/{ushort=271}", L"gps/Make"},  // the directory plays no part in the name
        {L"/app1/{ushort=0}/{ushort=272}", L"Model"},
        {L"/app1/{ushort=0}/{ushort=34665}/{ushort=33437}", L"Tag34665/FNumber"},
        {L"/app1/{ushort=1}/{ushort=0}", L"app1/Tag1/IFD0"},
        {L"/ifd/{ushort=274}", L"Orientation"},
        {L"/ifd/ifd/{ushort=271}", L"ifd/Make"},  // one prefix at most
        {L"/ifd/exif/{ushort=0}/{ushort=42036}", L"exif/IFD0/LensModel"},
        {L"/ifd/{ushort=65000}", L"Tag65000"},
        {L"/xmp/dc:creator", L"xmp/dc:creator"},
        {L"/app13/irb/8bimiptc/iptc/Keywords", L"app13/irb/8bimiptc/iptc/Keywords"},
        {L"/com/TextEntry", L"com/TextEntry"},
        {L"/{ushort=00}", L"Tag0"},                 // only the exact "{ushort=0}" is IFD0
        {L"/{ushort=}", L"Tag0"},
        {L"/{ushort=x7}", L"Tag0"},
        {L"/{ushort=274x}", L"Orientation"},        // leading digits only
        {L"/{ushort=4294967295}", L"Tag4294967295"},
        {L"/{ushort=271", L"{ushort=271"},          // no closing brace: left as it is
        {L"/app1/ifd", L""},
        {L"", L""},
        {L"app1/ifd/{ushort=271}", L"app1/ifd/Make"},
    };
    for (const Case& c : cases) EXPECT_EQ(friendlyMetadataName(c.path), c.want) << toUtf8(c.path);
}

TEST(MetadataText, TagNameTable) {
    struct Entry { uint32_t tag; const wchar_t* name; };
    // Together with the size check after the loop this list pins the table from both sides: each
    // entry must be found, and with no tag repeated here, an equal count leaves no room for a name
    // missing from the list. A new tag in the table therefore needs a new entry here.
    const Entry entries[] = {
        {0x0100, L"ImageWidth"},        {0x0101, L"ImageHeight"},       {0x0103, L"Compression"},
        {0x0106, L"Photometric"},       {0x010E, L"ImageDescription"},  {0x010F, L"Make"},
        {0x0110, L"Model"},             {0x0112, L"Orientation"},       {0x011A, L"XResolution"},
        {0x011B, L"YResolution"},       {0x0128, L"ResolutionUnit"},    {0x0131, L"Software"},
        {0x0132, L"DateTime"},          {0x013B, L"Artist"},            {0x8298, L"Copyright"},
        {0x829A, L"ExposureTime"},      {0x829D, L"FNumber"},           {0x8822, L"ExposureProgram"},
        {0x8827, L"ISO"},               {0x9000, L"ExifVersion"},       {0x9003, L"DateTimeOriginal"},
        {0x9004, L"DateTimeDigitized"}, {0x9201, L"ShutterSpeed"},      {0x9202, L"Aperture"},
        {0x9203, L"Brightness"},        {0x9204, L"ExposureBias"},      {0x9205, L"MaxAperture"},
        {0x9207, L"MeteringMode"},      {0x9208, L"LightSource"},       {0x9209, L"Flash"},
        {0x920A, L"FocalLength"},       {0x9286, L"UserComment"},       {0xA001, L"ColorSpace"},
        {0xA002, L"PixelXDimension"},   {0xA003, L"PixelYDimension"},   {0xA20E, L"FocalPlaneXRes"},
        {0xA20F, L"FocalPlaneYRes"},    {0xA217, L"SensingMethod"},     {0xA300, L"FileSource"},
        {0xA301, L"SceneType"},         {0xA401, L"CustomRendered"},    {0xA402, L"ExposureMode"},
        {0xA403, L"WhiteBalance"},      {0xA404, L"DigitalZoom"},       {0xA405, L"FocalLength35mm"},
        {0xA406, L"SceneCaptureType"},  {0xA407, L"GainControl"},       {0xA408, L"Contrast"},
        {0xA409, L"Saturation"},        {0xA40A, L"Sharpness"},         {0xA431, L"BodySerialNumber"},
        {0xA432, L"LensSpecification"}, {0xA433, L"LensMake"},          {0xA434, L"LensModel"},
    };
    for (const Entry& e : entries) {
        const wchar_t* name = exifTagName(e.tag);
        // A missing name ends the test here, before the string comparison. That comparison looks
        // at the characters and not at the pointers.
        ASSERT_NE(name, nullptr) << e.tag;
        EXPECT_STREQ(name, e.name) << e.tag;
    }
    EXPECT_EQ(exifTagNames().size(), std::size(entries));
    // These are near misses: 258 and 273 fall in gaps between named tags, and 42037 is one past
    // LensModel. 0x10112 has the low 16 bits of Orientation (0x0112), so a lookup that cut the tag
    // to 16 bits would wrongly find a name.
    for (uint32_t unnamed : {0u, 1u, 255u, 258u, 273u, 513u, 514u, 34665u, 42037u, 0x10112u, 0xFFFFFFFFu}) {
        EXPECT_EQ(exifTagName(unnamed), nullptr) << unnamed;
    }
}

TEST(MetadataText, FiltersAndLines) {
    const uint8_t version[] = {0x30, 0x32, 0x33, 0x30};
    const uint8_t big[17] = {};
    struct Case { const wchar_t* path; MetadataValue value; const wchar_t* want; };  // want null: no line
    // Some filters look at the path and others at the finished text. "/app0/" needs its second
    // slash, so plain "/app0" is kept, while "/thumb" also catches "/thumbnail". The tags 513 and
    // 514 are dropped only directly under {ushort=0}, but at any place in the path. Text is
    // dropped when it is empty or starts with "(binary", whether it came from 17 bytes or was
    // stored that way; a leading space is enough to keep it.
    const Case cases[] = {
        {L"/app1/ifd/{ushort=271}", MetadataValue::ofText(L"ExampleCam"), L"Make = ExampleCam"},
        {L"/app1/ifd/exif/{ushort=33434}", MetadataValue::ofRational(packed(1, 250)),
         L"exif/ExposureTime = 1/250 (0.004)"},
        {L"/app1/ifd/exif/{ushort=36864}", MetadataValue::ofBytes(version, 4), L"exif/ExifVersion = 30 32 33 30 "},
        {L"/app1/ifd/exif/{ushort=37500}", MetadataValue::ofBytes(big, 17), nullptr},
        {L"/app1/ifd/exif/{ushort=37500}", MetadataValue::ofBytes(big, 0), nullptr},
        {L"/app1/ifd/{ushort=270}", MetadataValue::ofText(L"(binary dump)"), nullptr},
        {L"/app1/ifd/{ushort=270}", MetadataValue::ofText(L"(binary"), nullptr},
        {L"/app1/ifd/{ushort=270}", MetadataValue::ofText(L"(binar"), L"ImageDescription = (binar"},
        {L"/app1/ifd/{ushort=270}", MetadataValue::ofText(L" (binary)"), L"ImageDescription =  (binary)"},
        {L"/app1/ifd/{ushort=271}", MetadataValue::ofText(L""), L"Make = ?"},
        {L"/app1/ifd/exif/{ushort=37510}", MetadataValue::ofText(L"line one\r\nline two"),
         L"exif/UserComment = line one  line two"},
        {L"/app0/{ushort=1}", MetadataValue::ofText(L"1"), nullptr},
        {L"/app0", MetadataValue::ofText(L"1"), L"app0 = 1"},
        {L"/luminance/TableEntry", MetadataValue::ofText(L"16"), nullptr},
        {L"/chrominance/TableEntry", MetadataValue::ofText(L"17"), nullptr},
        {L"/thumb/{ushort=259}", MetadataValue::ofText(L"6"), nullptr},
        {L"/thumbnail", MetadataValue::ofText(L"6"), nullptr},
        {L"/app1/{ushort=0}/{ushort=513}", MetadataValue::ofText(L"1024"), nullptr},
        {L"/app1/{ushort=0}/{ushort=514}", MetadataValue::ofText(L"4096"), nullptr},
        {L"/x/{ushort=0}/{ushort=514}/y", MetadataValue::ofText(L"1"), nullptr},
        {L"/app1/{ushort=1}/{ushort=513}", MetadataValue::ofText(L"1024"), L"app1/Tag1/Tag513 = 1024"},
        {L"/app1/{ushort=0}/{ushort=5130}", MetadataValue::ofText(L"7"), L"Tag5130 = 7"},  // not the offset tag
        {L"/xmp/dc:creator", MetadataValue::ofText(L"Someone"), L"xmp/dc:creator = Someone"},
    };
    for (const Case& c : cases) {
        // The filler text makes a call that returns true without writing the line fail the
        // comparison. For a dropped line only the return value is checked, and the text is merely
        // shown on failure.
        std::wstring line = L"untouched";
        const bool kept = metadataLineFor(c.path, c.value, line);
        if (c.want) {
            EXPECT_TRUE(kept) << toUtf8(c.path);
            EXPECT_EQ(line, c.want) << toUtf8(c.path);
        } else {
            EXPECT_FALSE(kept) << toUtf8(c.path) << " gave " << toUtf8(line);
        }
    }
}

// A hand-built metadata tree: each entry a value, a failing read, or a nested block.
namespace {

// The two types refer to each other: a block holds a vector of entries, and an entry may point to
// a block. The declaration lets the block name its entries before their type is complete.
struct FakeEntry;
struct FakeBlock {
    std::vector<FakeEntry> entries;
    // This is the number of names handed out before the failure, so 1 lets exactly one name
    // through. The default is never reached.
    size_t failEnumerationAfter = SIZE_MAX;  // nextName fails from this name on
    // The count includes the call that returns false, and it is shared by all the readers made
    // over the same block.
    int namesAsked = 0;                       // calls of nextName
};

// The helpers below fill this aggregate by position, so the order of the members matters. Only a
// Value entry uses `value`, and only a Nested entry uses `nested`.
struct FakeEntry {
    std::wstring name;
    enum { Value, FailingRead, Nested, NotAReader } kind = Value;
    MetadataValue value;
    std::shared_ptr<FakeBlock> nested;
};

FakeEntry leaf(std::wstring name, std::wstring text) { return {std::move(name), FakeEntry::Value, MetadataValue::ofText(std::move(text)), nullptr}; }
FakeEntry failing(std::wstring name) { return {std::move(name), FakeEntry::FailingRead, {}, nullptr}; }
// Unlike a failing read, this entry yields a nested value without trouble, and only opening it
// fails. The walk has to cope with both.
FakeEntry notAReader(std::wstring name) { return {std::move(name), FakeEntry::NotAReader, {}, nullptr}; }
FakeEntry nested(std::wstring name, std::shared_ptr<FakeBlock> block) {
    return {std::move(name), FakeEntry::Nested, {}, std::move(block)};
}

// The root is not counted, since blockOf builds it directly; only blocks opened through a nested
// value are. The counter runs across tests, so a test that checks it must reset it first.
int g_blocksOpened = 0;

// Wraps a fake in the two callables that the walk uses. Both hold the fake by shared pointer, so
// the tree stays alive as long as the block does. Each call starts a new position at the first
// name.
MetadataBlock blockOf(const std::shared_ptr<FakeBlock>& fake) {
    // The position lives on the heap so that copies of the callable advance one shared position. A
    // number captured by value would also be constant inside the lambda.
    auto next = std::make_shared<size_t>(0);
    MetadataBlock block;
    block.nextName = [fake, next](std::wstring& name) {
        ++fake->namesAsked;
        // The end of the list and a failed enumeration look the same to the caller: false, with
        // the position unchanged, so asking again gives false again.
        if (*next >= fake->entries.size() || *next >= fake->failEnumerationAfter) return false;
        name = fake->entries[(*next)++].name;
        return true;
    };
    block.readValue = [fake](const std::wstring& name, MetadataValue& value) {
        // Lookup goes by name and does not depend on the enumeration position. With duplicate
        // names the first entry answers.
        for (const FakeEntry& e : fake->entries) {
            if (e.name != name) continue;
            switch (e.kind) {
                case FakeEntry::Value: value = e.value; return true;
                case FakeEntry::FailingRead: return false;
                case FakeEntry::NotAReader: value = MetadataValue::ofNested([](MetadataBlock&) { return false; }); return true;
                case FakeEntry::Nested: {
                    // The opener keeps its own pointer to the inner block and so does not depend
                    // on the loop's reference into the entry list.
                    const std::shared_ptr<FakeBlock> inner = e.nested;
                    value = MetadataValue::ofNested([inner](MetadataBlock& out) {
                        ++g_blocksOpened;
                        // Levels are built only when opened, one at a time, so the counter shows
                        // exactly how far the walk went down.
                        out = blockOf(inner);
                        return true;
                    });
                    return true;
                }
            }
        }
        return false;
    };
    return block;
}

std::shared_ptr<FakeBlock> makeBlock(std::vector<FakeEntry> entries) {
    auto block = std::make_shared<FakeBlock>();
    block->entries = std::move(entries);
    return block;
}

// The list is taken by value so that a test can start with lines already in it; those come back in
// front of the new ones. The walk starts at depth 0 with an empty path prefix.
std::vector<std::wstring> walk(const std::shared_ptr<FakeBlock>& root, std::vector<std::wstring> lines = {}) {
    collectMetadataLines(blockOf(root), L"", lines, 0);
    return lines;
}

}  // namespace

TEST(MetadataWalk, DepthFirstInBlockOrderSkippingWhatCannotBeRead) {
    auto exif = makeBlock({leaf(L"/{ushort=33434}", L"1/250"), failing(L"/{ushort=33437}"), leaf(L"/{ushort=34855}", L"200")});
    auto broken = makeBlock({leaf(L"/{ushort=1}", L"first"), leaf(L"/{ushort=2}", L"never")});
    // The block gives its first name and then fails. Its second value must not appear, yet the
    // block around it must go on to the Model entry.
    broken->failEnumerationAfter = 1;
    auto ifd = makeBlock({leaf(L"/{ushort=271}", L"ExampleCam"), nested(L"/exif", exif), notAReader(L"/gps"),
                          nested(L"/broken", broken), leaf(L"/{ushort=272}", L"Model X")});
    auto app1 = makeBlock({nested(L"/ifd", ifd)});
    auto root = makeBlock({leaf(L"/app0/{ushort=0}", L"JFIF"), nested(L"/app1", app1), failing(L"/app13"),
                           leaf(L"/com/TextEntry", L"hello\nworld")});
    // Prefixes join on the way down, so "/app1", "/ifd", "/exif" and "/{ushort=34855}" form one
    // path that reads exif/ISO. The failed reads, the unopenable "/gps" and the filtered app0
    // entry leave no line and no gap.
    const std::vector<std::wstring> want = {
        L"Make = ExampleCam",
        L"exif/ExposureTime = 1/250",
        L"exif/ISO = 200",
        L"broken/Tag1 = first",
        L"Model = Model X",
        L"com/TextEntry = hello world",
    };
    EXPECT_EQ(walk(root), want);
}

TEST(MetadataWalk, FourHundredLinesAcrossAllLevels) {
    std::vector<FakeEntry> inner, outer;
    for (int i = 0; i < 200; ++i) inner.push_back(leaf(L"/in" + std::to_wstring(i), L"v"));
    for (int i = 0; i < 300; ++i) outer.push_back(leaf(L"/out" + std::to_wstring(i), L"v"));
    // 250 outer values come before the block, so the cap of 400 is reached after 150 of its 200
    // values. Reaching it must also stop the outer level, which still has 50 values to give.
    outer.insert(outer.begin() + 250, nested(L"/block", makeBlock(std::move(inner))));
    auto root = makeBlock(std::move(outer));
    const std::vector<std::wstring> lines = walk(root);
    ASSERT_EQ(lines.size(), kMaxMetadataLines);
    EXPECT_EQ(lines[249], L"out249 = v");
    EXPECT_EQ(lines[250], L"block/in0 = v");
    EXPECT_EQ(lines.back(), L"block/in149 = v");
    // The 251 requests are the 250 values and the block's own name. One more request after the
    // return from the full inner level would make it 252.
    EXPECT_EQ(root->namesAsked, 251);  // no name is asked for once the list is full

    // Lines already in the list count toward the cap.
    std::vector<FakeEntry> few;
    for (int i = 0; i < 5; ++i) few.push_back(leaf(L"/n" + std::to_wstring(i), L"v"));
    // With 398 lines already present only two of the five values fit.
    const std::vector<std::wstring> topped = walk(makeBlock(std::move(few)), std::vector<std::wstring>(398, L"earlier"));
    ASSERT_EQ(topped.size(), kMaxMetadataLines);
    EXPECT_EQ(topped[398], L"n0 = v");
    EXPECT_EQ(topped[399], L"n1 = v");

    // Entries left out by the filters do not count.
    std::vector<FakeEntry> mixed;
    // Every third entry falls under "/thumb/" and is dropped: 150 of 450, leaving 300. If dropped
    // entries counted, the walk would stop at the 400th name with fewer lines.
    for (int i = 0; i < 450; ++i) mixed.push_back(leaf((i % 3 == 0 ? L"/thumb/" : L"/n") + std::to_wstring(i), L"v"));
    EXPECT_EQ(walk(makeBlock(std::move(mixed))).size(), 300u);
}

TEST(MetadataWalk, NestedBlocksBelowDepthSixAreNotEntered) {
    // Block k (depth k) holds a value and block k + 1; ten levels in all.
    std::shared_ptr<FakeBlock> deepest = makeBlock({leaf(L"/v", L"9")});
    // The chain is built from the inside out, because a block needs its child first. After the
    // last round `deepest` is in fact the root, holding the value 0.
    for (int k = 8; k >= 0; --k) deepest = makeBlock({leaf(L"/v", std::to_wstring(k)), nested(L"/b", deepest)});
    g_blocksOpened = 0;
    const std::vector<std::wstring> lines = walk(deepest);
    // The number of "b/" parts equals the depth. Values 7 to 9 lie below the limit and are
    // missing.
    const std::vector<std::wstring> want = {
        L"v = 0", L"b/v = 1", L"b/b/v = 2", L"b/b/b/v = 3", L"b/b/b/b/v = 4", L"b/b/b/b/b/v = 5", L"b/b/b/b/b/b/v = 6",
    };
    EXPECT_EQ(lines, want);
    // Seven levels give lines but only six were opened through a nested value, because the root is
    // handed in directly.
    EXPECT_EQ(g_blocksOpened, kMaxMetadataDepth);  // the block found at depth 6 is never opened
}

TEST(MetadataWalk, ABlockWithoutCallablesGivesNothing) {
    std::vector<std::wstring> lines;
    // Neither callable has been set, so the walk must check for that before calling them and leave
    // the list as it was.
    collectMetadataLines(MetadataBlock{}, L"", lines, 0);
    EXPECT_TRUE(lines.empty());
}
