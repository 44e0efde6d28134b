// The detection expression: its fixed prefix, the three tables in order, and the shortening for
// small host buffers (whole terms only, later shorter terms still taken).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/formats.h"
#include "load/dispatcher.h"
#include "plugin/detect_string.h"
#include "test_support.h"

using namespace lumora;

namespace {

const std::string kPrefix =
    "(EXT=\"IFF\"|EXT=\"ILBM\"|EXT=\"LBM\"|EXT=\"INFO\"|([0]=\"FORM\" & ([8]=\"ILBM\"|[8]=\"PBM \")))|(MULTIMEDIA & (";

// The terms between the prefix and the closing "))", split at '|'.
std::vector<std::string> termsOf(const std::string& expression) {
    EXPECT_EQ(expression.compare(0, kPrefix.size(), kPrefix), 0);
    EXPECT_EQ(expression.substr(expression.size() - 2), "))");
    const std::string body = expression.substr(kPrefix.size(), expression.size() - kPrefix.size() - 2);
    std::vector<std::string> terms;
    size_t start = 0;
    while (start < body.size()) {
        size_t bar = body.find('|', start);
        if (bar == std::string::npos) bar = body.size();
        terms.push_back(body.substr(start, bar - start));
        start = bar + 1;
    }
    return terms;
}

std::vector<std::string> allTermsInOrder() {
    std::vector<std::string> out;
    for (const auto* table : {&pictureExtensions(), &rawExtensions(), &archiveExtensions()}) {
        for (const std::wstring& ext : *table) {
            std::string upper;
            for (wchar_t c : ext) upper += static_cast<char>(c >= L'a' && c <= L'z' ? c - 32 : c);
            out.push_back("EXT=\"" + upper + "\"");
        }
    }
    return out;
}

// Rows of the format table that satisfy `test`.
template <typename Test>
size_t rowsWhere(Test test) {
    size_t n = 0;
    for (const FormatInfo& f : formatTable()) n += test(f) ? 1 : 0;
    return n;
}

// The expression's length for a buffer of `size` bytes, counted from the table's rows: the prefix,
// each announced row's term taken while it and the closing "))" leave room for the NUL, then "))".
size_t expectedLength(int32_t size) {
    size_t length = kPrefix.size();
    bool first = true;
    for (const FormatInfo& f : formatTable()) {
        if (!f.announced) continue;
        const size_t term = std::wstring(f.extension).size() + 6 + (first ? 0 : 1);  // [|]EXT="..."
        if (static_cast<int64_t>(length + term) + 2 < size) {
            length += term;
            first = false;
        }
    }
    return length + 2;
}

}  // namespace

TEST(DetectString, TablesHaveTheirSizesAndArchiveOrder) {
    auto routeIs = [](FormatRoute r) { return [r](const FormatInfo& f) { return f.route == r; }; };
    const size_t raws = rowsWhere(routeIs(FormatRoute::CameraRaw));
    const size_t archives = rowsWhere(routeIs(FormatRoute::Archive));
    const size_t announced = rowsWhere([](const FormatInfo& f) { return f.announced; });
    ASSERT_GT(raws, 0u);
    EXPECT_EQ(rowsWhere([](const FormatInfo& f) { return f.announced && f.route == FormatRoute::CameraRaw; }), raws)
        << "every camera RAW name is announced";
    EXPECT_EQ(rowsWhere([](const FormatInfo& f) { return f.announced && f.route == FormatRoute::Archive; }), archives)
        << "every archive name is announced";
    EXPECT_EQ(pictureExtensions().size(), announced - raws - archives);
    EXPECT_EQ(rawExtensions().size(), raws);
    EXPECT_EQ(archiveExtensions(), (std::vector<std::wstring>{L"zip", L"rar", L"7z", L"alz", L"hv3", L"cbz", L"cbr", L"cb7"}));
    EXPECT_TRUE(isArchiveExtension(L"cbz"));
    EXPECT_FALSE(isArchiveExtension(L"CBZ"));  // callers lower-case first
    EXPECT_FALSE(isArchiveExtension(L"png"));
    EXPECT_EQ(kPrefix.size(), 98u);
    EXPECT_EQ(std::string(kDetectPrefix), kPrefix);
}

TEST(DetectString, LargeBufferGetsEveryTerm) {
    const std::string full = buildDetectString(2048);
    EXPECT_EQ(full.size(), expectedLength(2048));
    EXPECT_LT(full.size(), 2048u) << "the largest buffer the host offers holds every term";
    EXPECT_EQ(full.substr(full.size() - 12), "|EXT=\"CB7\"))");
    EXPECT_NE(full.find("[8]=\"PBM \""), std::string::npos);
    EXPECT_EQ(termsOf(full), allTermsInOrder());
    EXPECT_NE(full.find("(EXT=\"ANI\"|EXT=\"ANM\"|EXT=\"APNG\"|EXT=\"AVIF\"|EXT=\"AVIFS\"|EXT=\"BMP\""), std::string::npos);
    EXPECT_NE(full.find("|EXT=\"X3F\"|EXT=\"ZIP\""), std::string::npos);
    // Every name the HEIF, JPEG XL and JPEG 2000 decoders take.
    EXPECT_NE(full.find("|EXT=\"HEIF\"|EXT=\"HEIC\"|EXT=\"HEICS\"|EXT=\"HIF\"|"), std::string::npos);
    EXPECT_NE(full.find("|EXT=\"J2C\"|EXT=\"J2K\"|EXT=\"JP2\"|EXT=\"JPC\"|EXT=\"JPF\"|EXT=\"JPX\"|"), std::string::npos);
    EXPECT_NE(full.find("|EXT=\"JXL\"|"), std::string::npos);
}

TEST(DetectString, SmallBuffersKeepWholeTermsInOrder) {
    for (const int32_t buffer : {1024, 256}) {
        const std::string expression = buildDetectString(buffer);
        EXPECT_EQ(expression.size(), expectedLength(buffer)) << buffer;
        EXPECT_LT(expression.size(), static_cast<size_t>(buffer)) << buffer;
        const std::vector<std::string> terms = termsOf(expression);
        ASSERT_FALSE(terms.empty());
        EXPECT_EQ(expression[kPrefix.size()], 'E') << "the first term has no bar in front";
        // An in-order selection of whole terms.
        const std::vector<std::string> all = allTermsInOrder();
        size_t next = 0;
        for (const std::string& t : terms) {
            while (next < all.size() && all[next] != t) ++next;
            ASSERT_LT(next, all.size()) << "not a whole term in order: " << t;
            ++next;
        }
    }
}

TEST(DetectString, SkippedTermsLeaveRoomForShorterOnes) {
    // Every buffer size: the result plus its NUL fits, and each skipped term would not have fitted
    // at the moment it came up.
    const std::vector<std::string> all = allTermsInOrder();
    for (int32_t size = 101; size <= 1400; ++size) {
        const std::string expression = buildDetectString(size);
        ASSERT_LT(static_cast<int32_t>(expression.size()), size) << size;
        const std::vector<std::string> taken = termsOf(expression);
        size_t length = kPrefix.size(), k = 0;
        bool first = true;
        for (const std::string& t : all) {
            const size_t termLength = t.size() + (first ? 0 : 1);
            if (k < taken.size() && taken[k] == t) {
                length += termLength;
                first = false;
                ++k;
            } else {
                ASSERT_GE(static_cast<int32_t>(length + termLength + 2), size) << "skipped " << t << " at " << size;
            }
        }
        ASSERT_EQ(k, taken.size());
    }
    // 7Z is shorter than the terms around it: some buffer takes it after skipping a longer one.
    bool shorterTakenLater = false;
    for (int32_t size = 101; size <= 1400 && !shorterTakenLater; ++size) {
        const std::string e = buildDetectString(size);
        shorterTakenLater = e.find("EXT=\"7Z\"") != std::string::npos && e.find("EXT=\"RAR\"") == std::string::npos;
    }
    EXPECT_TRUE(shorterTakenLater);
}

TEST(DetectString, BufferBelowThePrefixGivesPrefixAndClose) {
    // The truncating copy into the host's buffer does the cutting; the builder adds no term.
    EXPECT_EQ(buildDetectString(50), kPrefix + "))");
    EXPECT_EQ(buildDetectString(0), kPrefix + "))");
}

TEST(DetectString, ByteIdenticalToTheRecordedExpressions) {
    // SIZE<TAB>EXPRESSION lines (tests/fixtures/README.md). A deliberate change of the table is
    // recorded anew by running this test with LUMORA_RECORD_DETECT_STRINGS naming the file.
    const std::string path = test::fixturePath("detect_strings.tsv");
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    std::vector<int32_t> sizes;
    std::vector<std::string> recorded;
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        sizes.push_back(std::stoi(line.substr(0, tab)));
        recorded.push_back(line.substr(tab + 1));
    }
    ASSERT_GE(sizes.size(), 10u);
    if (const char* record = std::getenv("LUMORA_RECORD_DETECT_STRINGS")) {
        std::ofstream out(record, std::ios::binary);
        for (int32_t size : sizes) out << size << '\t' << buildDetectString(size) << '\n';
        ASSERT_TRUE(out.good()) << record;
        return;
    }
    for (size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(buildDetectString(sizes[i]), recorded[i]) << "buffer of " << sizes[i];
    // The largest buffer holds every announced row of the table.
    EXPECT_EQ(buildDetectString(65536), buildDetectString(2048));
}

