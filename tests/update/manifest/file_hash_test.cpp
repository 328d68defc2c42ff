/*
 * Exercises fileMatches, which compares a file on disk with a manifest entry's size and SHA-256
 * digest. The small cases write their files into a fresh temporary folder and pass an atomic flag
 * that requests cancellation when true. The outcomes are kept apart: a plain false for a mismatch
 * or missing file, Interrupted for a cancel, and a Failure when the file can't be opened for
 * another reason. The gibibyte tests share one file built by the fixture, large enough to span
 * many read buffers and to be cancelled midway.
 */
#include "update/manifest/file_hash.h"

#include "support/engine_test_helpers.h"
#include "support/temp_dir.h"
#include "support/test_releases.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace aw::update {
namespace {

using aw::test::manifestEntry;
using aw::test::TempDir;
using test::thrownFailure;

constexpr std::uint64_t kGiB = 1073741824;

// 1 GiB of zeros but for five marker bytes around the first buffer's end,
// in the middle and at the end; sparse, so it costs no disk space. Its
// digest was computed apart from this code, with Python's hashlib.
class GibibyteFile : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = new TempDir;
        const std::wstring path = (folder_->path() / L"one.gib").wstring();
        // The handle closes when this function returns. That has to happen before the tests run,
        // because share mode 0 shuts out other openers while it is held.
        aw::UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        ASSERT_TRUE(file);
        // The result isn't checked: sparseness affects the disk space used, not the bytes that are
        // read back and hashed.
        DWORD ignored = 0;
        ::DeviceIoControl(file.get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
        // 1048575 and 1048576 are the last byte of the first MiB and the first of the second, so a
        // slip at the buffer boundary changes the digest. The mark at kGiB - 1 also gives the file
        // its full length.
        const std::pair<std::uint64_t, char> marks[] = {
            {0, 'A'}, {1048575, 'B'}, {1048576, 'C'}, {536870919, 'D'}, {kGiB - 1, 'E'}};
        for (const auto& [offset, byte] : marks) {
            LARGE_INTEGER at{};
            at.QuadPart = static_cast<LONGLONG>(offset);
            DWORD written = 0;
            ASSERT_TRUE(::SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN));
            ASSERT_TRUE(::WriteFile(file.get(), &byte, 1, &written, nullptr));
        }
        path_ = new std::wstring(path);
    }
    static void TearDownTestSuite()
    {
        delete path_;
        delete folder_;
    }

    // Returned by value, so a test can alter its copy without affecting another.
    static ManifestFile entry()
    {
        return manifestEntry(kGiB, "79fce426acd60ead696f8615c509b5430ca018d3913c27f3c25eedd75c0fb3e0");
    }

    static inline TempDir* folder_ = nullptr;
    static inline std::wstring* path_ = nullptr;
};

TEST(FileMatches, ComparesSizeAndDigest)
{
    TempDir dir;
    aw::test::writeFile(dir / L"empty", "");
    aw::test::writeFile(dir / L"file", "content");
    const std::wstring folder = test::native(dir);
    const std::atomic<bool> idle{false};

    EXPECT_TRUE(fileMatches(folder + L"\\empty", manifestEntry(""), idle));
    EXPECT_TRUE(fileMatches(folder + L"\\file", manifestEntry("content"), idle));
    // Both texts are seven bytes long, so the digest alone has to tell them apart.
    EXPECT_FALSE(fileMatches(folder + L"\\file", manifestEntry("contenT"), idle));
    // The digest is right and the size is one too large, which isolates the size comparison.
    EXPECT_FALSE(fileMatches(folder + L"\\file", manifestEntry(8, aw::test::sha256Hex("content")), idle));
    EXPECT_FALSE(fileMatches(folder + L"\\missing", manifestEntry("content"), idle));
    EXPECT_FALSE(fileMatches(folder + L"\\missing\\file", manifestEntry("content"), idle));
}

TEST(FileMatches, DecidesAWrongSizeBeforeReadingAndStopsWhenCancelled)
{
    TempDir dir;
    aw::test::writeFile(dir / L"file", "content");
    const std::wstring path = test::native(dir) + L"\\file";
    const std::atomic<bool> cancelled{true};
    // A cancel request is looked at only once hashing starts, so a size
    // mismatch returns before any data is read.
    EXPECT_FALSE(fileMatches(path, manifestEntry(6, aw::test::sha256Hex("conten")), cancelled));
    // The size agrees here, so hashing starts and the flag is noticed.
    EXPECT_THROW(fileMatches(path, manifestEntry("content"), cancelled), Interrupted);
}

TEST(FileMatches, ReportsAFileHeldWithoutReadSharing)
{
    TempDir dir;
    aw::test::writeFile(dir / L"file", "content");
    const std::wstring path = test::native(dir) + L"\\file";
    // Share mode 0 makes a second open fail with Windows error 32, a sharing violation, for as
    // long as holder lives.
    aw::UniqueHandle holder(::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder);
    const std::atomic<bool> idle{false};
    EXPECT_EQ(thrownFailure([&] { fileMatches(path, manifestEntry("content"), idle); }),
              (Failure{FailureKind::OpenFile, 32}));
}

TEST_F(GibibyteFile, MatchesItsIndependentDigestAndNoOther)
{
    const std::atomic<bool> idle{false};
    EXPECT_TRUE(fileMatches(*path_, entry(), idle));
    ManifestFile other = entry();
    // One flipped bit leaves the size matching, so the whole file is hashed before the answer is
    // false.
    other.sha256[0] ^= 1;
    EXPECT_FALSE(fileMatches(*path_, other, idle));
}

TEST_F(GibibyteFile, ACancelRequestStopsHashingWithinABuffer)
{
    std::atomic<bool> cancel{false};
    // Stays at -1 if hashing ends without Interrupted, which the lower bound below then catches.
    std::atomic<std::int64_t> stoppedAfterMs{-1};
    std::chrono::steady_clock::time_point requested;
    std::thread hasher([&] {
        try {
            fileMatches(*path_, entry(), cancel);
        } catch (const Interrupted&) {
            stoppedAfterMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - requested)
                    .count();
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Must be written before cancel is set. The hasher reads this plain variable only after seeing
    // the flag, and the atomic store orders the two accesses.
    requested = std::chrono::steady_clock::now();
    cancel = true;
    hasher.join();
    // One 1 MiB read and its hash take a few milliseconds; the whole file
    // takes seconds.
    EXPECT_GE(stoppedAfterMs.load(), 0);
    EXPECT_LT(stoppedAfterMs.load(), 500);
}

}  // namespace
}  // namespace aw::update
