// Safe replacement: targets that cannot be replaced, every write step failing in turn through the
// file-operations seam, and the codes the error texts carry.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "core/file_replace.h"
#include "core/text.h"
#include "core/view_transform.h"
#include "save/lossless_jpeg.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

namespace fs = std::filesystem;

std::wstring wide(const std::string& s) { return fromUtf8(s); }

// A small 4:2:0 JPEG whose quarter turn is exact.
std::string makeJpeg(const TempDir& dir, const std::string& name) {
    // With 2x2 sampling a coded block group covers 16x16 pixels. 48 is three of them and 32 is
    // two, so no partial group at an edge stands in the way of the turn.
    const std::string path = dir.file(name);
    EXPECT_EQ(run("convert -seed 4 -size 48x32 plasma: ppm:- | cjpeg -sample 2x2 -outfile " + path), 0);
    return path;
}

// ---- The seam: the platform's calls, with one step made to fail.

enum class Fault { None, CreateFails, WriteFailsAfterAPart, WriteMovesNothing, CloseFails, ReplaceFails, SmallWrites };

Fault g_fault = Fault::None;
int g_writeCalls = 0;
// Records the size the caller asked for, before a fault cuts it down.
uint64_t g_largestWrite = 0;

// Fails before the platform is called, so no file comes into being and the file handle is left
// untouched.
bool faultyCreate(const std::wstring& path, FileHandle& file, uint32_t& error) {
    if (g_fault == Fault::CreateFails) {
        error = kErrorDiskFull;
        return false;
    }
    return platformFileOperations().createForWriting(path, file, error);
}

bool faultyWrite(FileHandle file, const void* data, uint32_t size, uint32_t& written, uint32_t& error) {
    // Counted before the fault is chosen, so a call that fails counts as well.
    ++g_writeCalls;
    g_largestWrite = std::max<uint64_t>(g_largestWrite, size);
    switch (g_fault) {
        case Fault::WriteFailsAfterAPart:
            // The first call moves half of the data and reports success with that smaller count,
            // so the failure comes when the caller carries on with the rest. Of 3 bytes, 1 is
            // written, and the second call reports a full disk.
            if (g_writeCalls > 1) {
                error = kErrorDiskFull;
                return false;
            }
            return platformFileOperations().write(file, data, size / 2, written, error);
        // Success with no bytes moved: a caller that simply loops until everything is written
        // would never end, so it has to take this as a failure.
        case Fault::WriteMovesNothing:
            written = 0;
            return true;
        case Fault::SmallWrites:
            return platformFileOperations().write(file, data, std::min<uint32_t>(size, 100), written, error);
        default:
            return platformFileOperations().write(file, data, size, written, error);
    }
}

// The file is really closed first, so a reported failure leaks no handle and the temporary file
// can still be removed. The fault waits for at least one write, which leaves a close before that,
// such as that of a source just read, unharmed.
bool faultyClose(FileHandle file, uint32_t& error) {
    const bool closed = platformFileOperations().close(file, error);
    if (g_fault == Fault::CloseFails && g_writeCalls > 0) {
        error = 1117;
        return false;
    }
    return closed;
}

// Refuses without calling the platform, so the finished temporary file and the old target are both
// still there, and the caller has to clean up the first and keep the second.
bool faultyMove(const std::wstring& from, const std::wstring& to, uint32_t& error) {
    if (g_fault == Fault::ReplaceFails) {
        error = kErrorSharingViolation;
        return false;
    }
    return platformFileOperations().moveReplacing(from, to, error);
}

class FaultyFiles {
public:
    explicit FaultyFiles(Fault fault) {
        g_fault = fault;
        g_writeCalls = 0;
        g_largestWrite = 0;
        // Starting from the platform's full set keeps the operations that are not replaced here,
        // such as asking for a file's size, working as usual.
        ops_ = platformFileOperations();
        ops_.createForWriting = faultyCreate;
        ops_.write = faultyWrite;
        ops_.close = faultyClose;
        ops_.moveReplacing = faultyMove;
        setFileOperations(&ops_);
    }
    ~FaultyFiles() {
        setFileOperations(nullptr);
        g_fault = Fault::None;
    }

private:
    FileOperations ops_{};
};

}  // namespace

TEST(SafeReplacement, EveryFailingWriteStepLeavesTheTargetAsItWas) {
    TempDir dir;
    const std::string source = makeJpeg(dir, "photo.jpg");
    const std::vector<uint8_t> original = readBytes(source);
    struct Case {
        const char* name;
        Fault fault;
        std::wstring error;
        bool temporaryMayStay;
    };
    // The codes in the texts are the system error in the low 16 bits below 0x8007: a full disk is
    // 112, or 0x70, and a sharing violation is 32, or 0x20. Failures while writing or closing give
    // the plain text without a code.
    const Case cases[] = {
        {"temporary file cannot be created", Fault::CreateFails,
         std::wstring(kTextCannotCreateTemporary) + L" (0x80070070)", true},
        {"write fails after a part", Fault::WriteFailsAfterAPart, kTextWriteFailed, false},
        {"write moves nothing", Fault::WriteMovesNothing, kTextWriteFailed, false},
        {"closing reports a late write error", Fault::CloseFails, kTextWriteFailed, false},
        {"replace fails", Fault::ReplaceFails, std::wstring(kTextCannotWriteTarget) + L" (0x80070020)", false},
    };
    // One photo serves all cases in turn, since each must leave it byte for byte as it was; a case
    // that damaged it would also upset those after it.
    for (const Case& c : cases) {
        // In place: the source is the target, as for "Save (lossless)".
        std::wstring error;
        {
            FaultyFiles faults(c.fault);
            EXPECT_FALSE(rewriteJpegLossless(wide(source), wide(source), transformTables().rotateRight, false,
                                             nullptr, error))
                << c.name;
        }
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(readBytes(source), original) << c.name;
        if (!c.temporaryMayStay) {
            EXPECT_FALSE(fs::exists(source + ".lm~tmp")) << c.name;
        }
        // Listing the folder also catches leftovers under any other name, and it applies to every
        // case, whatever the flag above says.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"photo.jpg"}) << c.name;
    }
    // The same calls without a fault do the job.
    std::wstring error;
    {
        FaultyFiles faults(Fault::None);
        EXPECT_TRUE(rewriteJpegLossless(wide(source), wide(source), transformTables().rotateRight, false, nullptr,
                                        error))
            << toUtf8(error);
    }
    EXPECT_NE(readBytes(source), original);
}

TEST(SafeReplacement, ShortWritesAreContinuedAndPiecesStayWithin64MiB) {
    TempDir dir;
    const std::string target = dir.file("out.bin");
    std::vector<uint8_t> bytes(5000);
    // The pattern repeats after 256 bytes, so a piece of 100 bytes that is written twice, skipped
    // or misplaced changes the content.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    std::wstring error;
    {
        FaultyFiles faults(Fault::SmallWrites);
        ASSERT_TRUE(writeViaTemporary(wide(target), bytes, error)) << toUtf8(error);
        // Each call takes 100 bytes at most, so 5000 bytes need exactly 50 calls; one more would
        // mean a needless write after the end.
        EXPECT_EQ(g_writeCalls, 50);
    }
    EXPECT_EQ(readBytes(target), bytes);

    // 64 MiB and a few bytes go in two pieces.
    std::vector<uint8_t> large(size_t(kFileChunkBytes) + 5, 0x5A);
    {
        FaultyFiles faults(Fault::None);
        ASSERT_TRUE(writeViaTemporary(wide(target), large, error)) << toUtf8(error);
        // The first piece is the full chunk and the second holds the 5 bytes left over, so the
        // largest size seen equals the chunk size exactly.
        EXPECT_EQ(g_writeCalls, 2);
        EXPECT_EQ(g_largestWrite, uint64_t(kFileChunkBytes));
    }
    EXPECT_EQ(fs::file_size(target), large.size());
    EXPECT_FALSE(fs::exists(target + ".lm~tmp"));
}

// The streaming writer: pieces land in order; an abandoned file, or one finished after a failed
// write, leaves the target as it was and no temporary file behind.
TEST(SafeReplacement, StreamedFilesReplaceTheTargetOnlyWhenFinishedWhole) {
    TempDir dir;
    const std::string target = dir.file("streamed.bin");
    writeText(target, "old");
    const std::vector<uint8_t> before = readBytes(target);
    const std::vector<uint8_t> first{1, 2, 3}, second{4, 5};
    std::wstring error;
    {
        // Leaving this block destroys the writer without a call to finish, which is what
        // abandoning a file means here.
        TemporaryFileWriter writer;
        ASSERT_TRUE(writer.open(wide(target), error)) << toUtf8(error);
        EXPECT_TRUE(writer.write(first.data(), first.size()));
        // The temporary file is seen to exist while the writer is open, so its absence after the
        // block is the work of the destructor.
        EXPECT_TRUE(fs::exists(target + ".lm~tmp"));
    }  // abandoned
    EXPECT_EQ(readBytes(target), before);
    EXPECT_FALSE(fs::exists(target + ".lm~tmp"));
    {
        FaultyFiles faults(Fault::WriteFailsAfterAPart);
        TemporaryFileWriter writer;
        ASSERT_TRUE(writer.open(wide(target), error)) << toUtf8(error);
        // Of the 3 bytes, the first call moves 1 and the call for the other 2 fails, which makes
        // the two calls counted below.
        EXPECT_FALSE(writer.write(first.data(), first.size()));
        EXPECT_FALSE(writer.write(second.data(), second.size()));
        EXPECT_EQ(g_writeCalls, 2);  // nothing is tried after the failure
        EXPECT_FALSE(writer.finish(error));
        EXPECT_EQ(error, kTextWriteFailed);
    }
    EXPECT_EQ(readBytes(target), before);
    EXPECT_FALSE(fs::exists(target + ".lm~tmp"));

    TemporaryFileWriter writer;
    ASSERT_TRUE(writer.open(wide(target), error)) << toUtf8(error);
    EXPECT_TRUE(writer.write(first.data(), first.size()));
    EXPECT_TRUE(writer.write(second.data(), second.size()));
    // The writer is still in scope during the checks that follow, so it is finish, not the
    // destructor, that puts the file in place and leaves no temporary one.
    ASSERT_TRUE(writer.finish(error)) << toUtf8(error);
    EXPECT_EQ(readBytes(target), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_FALSE(fs::exists(target + ".lm~tmp"));
}

TEST(SafeReplacement, TargetsThatCannotBeReplaced) {
    // The tests run as root, which ignores permission bits; these targets refuse root as well.
    TempDir dir;
    const std::string source = makeJpeg(dir, "source.jpg");
    struct Case {
        const char* name;
        std::string setup;  // makes {T} unreplaceable; {S} is the source
        std::string undo;
    };
    const std::vector<Case> cases = {
        {"a folder in the way", "mkdir {T} && touch {T}/inside", "rm -r {T}"},
        {"read-only file", "cp {S} {T} && chmod 0444 {T}", "chmod 0644 {T} && rm {T}"},
    };
    for (const Case& c : cases) {
        const std::string target = dir.file("target.jpg");
        auto expand = [&](std::string command) {
            for (const auto& [key, value] : {std::pair<std::string, std::string>{"{T}", target}, {"{S}", source}}) {
                // The search resumes behind the inserted path and its two quotes, so text within
                // the path is never taken for a placeholder.
                for (size_t at = 0; (at = command.find(key, at)) != std::string::npos; at += value.size() + 2) {
                    command.replace(at, key.size(), "'" + value + "'");
                }
            }
            return command;
        };
        ASSERT_EQ(run(expand(c.setup)), 0) << c.name;
        // A folder has no bytes to compare, so for that case the file inside it is checked
        // instead.
        const std::vector<uint8_t> before = fs::is_regular_file(target) ? readBytes(target) : std::vector<uint8_t>{};
        std::wstring error;
        EXPECT_FALSE(rewriteJpegLossless(wide(source), wide(target), ViewTransform::TurnRight, false, nullptr, error)) << c.name;
        // Both obstacles must give the same code, access denied, which is 5.
        EXPECT_EQ(error, std::wstring(kTextCannotWriteTarget) + L" (0x80070005)") << c.name;
        EXPECT_FALSE(fs::exists(target + ".lm~tmp")) << c.name;
        if (fs::is_regular_file(target)) EXPECT_EQ(readBytes(target), before) << c.name;
        else EXPECT_TRUE(fs::exists(target + "/inside")) << c.name;
        // Both cases use the same target name, so the obstacle has to be gone before the next one
        // is set up.
        run(expand(c.undo));
    }
}

TEST(SafeReplacement, ImmutableTargetIsRefusedEvenForRoot) {
    TempDir dir;
    const std::string source = makeJpeg(dir, "source.jpg");
    const std::string target = dir.file("target.jpg");
    fs::copy_file(source, target);
    if (run("chattr +i '" + target + "' 2>/dev/null") != 0) GTEST_SKIP() << "the file system has no immutable flag";
    const std::vector<uint8_t> before = readBytes(target);
    std::wstring error;
    const bool ok = rewriteJpegLossless(wide(source), wide(target), ViewTransform::TurnRight, false, nullptr, error);
    // The flag is lifted before any check, because an immutable file cannot be deleted and would
    // keep the folder from being cleaned up.
    run("chattr -i '" + target + "'");
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, std::wstring(kTextCannotWriteTarget) + L" (0x80070005)");
    EXPECT_EQ(readBytes(target), before);
    EXPECT_FALSE(fs::exists(target + ".lm~tmp"));
}

TEST(SafeReplacement, TemporaryFileBesideTheTarget) {
    // The suffix goes after the whole name, extension included, so the temporary file lies in the
    // target's own folder and the final move stays within one volume.
    EXPECT_EQ(temporaryPathFor(L"C:\\photos\\photo.jpg"), L"C:\\photos\\photo.jpg.lm~tmp");
    TempDir dir;
    const std::string target = dir.file("kept.txt");
    writeText(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    // Being longer than the three new bytes, the stale text would leave its tail in the result if
    // the old temporary file were opened without being emptied.
    writeText(target + ".lm~tmp", "a stale temporary file from an earlier crash, longer than the new text");
    std::wstring error;
    ASSERT_TRUE(writeViaTemporary(wide(target), std::vector<uint8_t>{'n', 'e', 'w'}, error)) << toUtf8(error);
    EXPECT_EQ(readBytes(target), (std::vector<uint8_t>{'n', 'e', 'w'}));
    EXPECT_FALSE(fs::exists(target + ".lm~tmp"));
    // A private file stays private after the replacement.
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // A missing folder: the temporary file cannot be created, with the platform's code for it.
    EXPECT_FALSE(writeViaTemporary(wide(dir.file("missing/out.txt")), std::vector<uint8_t>{1}, error));
    // The folder does not exist, which is system error 3, path not found.
    EXPECT_EQ(error, std::wstring(kTextCannotCreateTemporary) + L" (0x80070003)");
}

TEST(SafeReplacement, SourcesOf2GiBOrMoreAreNotRead) {
    TempDir dir;
    const std::string source = makeJpeg(dir, "source.jpg");
    FileOperations ops = platformFileOperations();
    // Only the reported size is faked, so the small photo passes for one at the limit and no file
    // of 2 GiB is needed.
    ops.getSize = [](FileHandle, uint64_t& size, uint32_t&) {
        size = kMaxJpegSourceBytes;
        return true;
    };
    // The set is a local variable, so it must be uninstalled before the test returns. That is why
    // the result is only stored here and checked after the reset, with no assertion in between
    // that could leave early.
    setFileOperations(&ops);
    std::wstring error;
    const bool ok = rewriteJpegLossless(wide(source), wide(dir.file("out.jpg")), ViewTransform::TurnRight, false, nullptr, error);
    setFileOperations(nullptr);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, kTextCannotReadSource);
    std::vector<uint8_t> bytes;
    // With the real size back, the same file and the same limit succeed, so it was the size alone
    // that caused the refusal.
    EXPECT_TRUE(readWholeFile(wide(source), kMaxJpegSourceBytes, bytes));
    EXPECT_FALSE(readWholeFile(wide(source), bytes.size(), bytes));  // the limit itself is too large
}

TEST(SystemErrorText, CodesBecomeHresults) {
    struct Case {
        uint32_t error;
        uint32_t hresult;
        const wchar_t* text;
    };
    // Zero stays zero and does not become 0x80070000. Of other plain codes only the low 16 bits
    // are kept, so 0x12345 loses its leading 1 and gives 0x80072345. A value with the top bit set
    // passes through unchanged.
    const Case cases[] = {
        {0, 0, L"Cannot write the target file (0x00000000)"},
        {5, 0x80070005u, L"Cannot write the target file (0x80070005)"},
        {0x12345, 0x80072345u, L"Cannot write the target file (0x80072345)"},
        {0x80004005u, 0x80004005u, L"Cannot write the target file (0x80004005)"},  // already an HRESULT
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hresultFromSystemError(c.error), c.hresult) << c.error;
        EXPECT_EQ(systemErrorText(kTextCannotWriteTarget, c.error), c.text) << c.error;
    }
}
