/*
 * Plants an older launcher's records in a temporary folder, runs the migration on it and compares
 * the whole resulting tree with the expected one, so that a stray or missing file fails as surely
 * as a wrong one. Further tests keep a folder open from a second thread while a move is tried, to
 * see whether the move waits, gives up or undoes what it has begun. The fake clock makes the
 * retries' pauses return at once; where it is absent the pauses take real time.
 */
#include "update/install/legacy_migration.h"

#include "update/core/state_directory.h"

#include "common/unique_resource.h"
#include "support/engine_test_helpers.h"
#include "support/fake_clock.h"
#include "update/core/file_operations.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace aw::update {
namespace {

using aw::test::TempDir;
using aw::test::writeFile;
using test::native;
using test::thrownFailure;
using test::treeOf;

using Tree = std::map<std::string, std::string>;

// Ends in a slash because state() appends a bare name; the joined path must match the keys treeOf
// returns.
constexpr char kState[] = "AshgroveWarden/.launcher-state/";

void plant(const TempDir& dir, const Tree& files)
{
    for (const auto& [path, content] : files) {
        writeFile(dir / std::filesystem::path(path), content);
    }
}

std::string state(const std::string& name)
{
    return kState + name;
}

bool stateDirHidden(const TempDir& dir)
{
    return (fileAttributes((dir / L"AshgroveWarden" / L".launcher-state").wstring()) & FILE_ATTRIBUTE_HIDDEN) != 0;
}

TEST(MigrateLegacyState, MovesOldRecordsIntoTheStateDirectory)
{
    // An empty `failure` means the migration must not throw. `after` is the complete tree, with
    // "<suffix>" where a generated name varies.
    struct Case {
        const char* name;
        Tree before;
        Tree after;
        std::optional<Failure> failure;
    };
    // A journal decides which folder wins. Without one in the old folder, the state directory
    // stays and the old folder goes inside it as "previous-". With one only in the old folder,
    // that folder takes over and the state directory steps aside under a sibling name. With one in
    // each, nothing moves, not even the settings.
    const Case cases[] = {
        {"only the old feed settings",
         {{"LauncherUpdate.ini", "old feed"}},
         {{state("source.ini"), "old feed"}},
         std::nullopt},
        {"old feed settings beside newer ones",
         {{"LauncherUpdate.ini", "old feed"}, {state("source.ini"), "new feed"}},
         {{state("source.ini"), "new feed"}, {state("previous-source-<suffix>.ini"), "old feed"}},
         std::nullopt},
        {"an old folder and no state directory",
         {{".ashgrove-update/installed.manifest", "m1"},
          {".ashgrove-update/parts/0.part", "p0"},
          {".ashgrove-update/active", "journal"},
          {"LauncherUpdate.ini", "old feed"}},
         {{state("installed.manifest"), "m1"},
          {state("parts/0.part"), "p0"},
          {state("active"), "journal"},
          {state("source.ini"), "old feed"}},
         std::nullopt},
        {"an old folder without an interrupted install",
         {{".ashgrove-update/installed.manifest", "m1"}, {state("installed.manifest"), "m2"}},
         {{state("installed.manifest"), "m2"}, {state("previous-<suffix>/installed.manifest"), "m1"}},
         std::nullopt},
        {"an old committed install and a clean state directory",
         {{".ashgrove-update/committed", "journal"}, {state("installed.manifest"), "m2"}},
         {{state("committed"), "journal"}, {"AshgroveWarden/.launcher-state-<suffix>/installed.manifest", "m2"}},
         std::nullopt},
        {"two interrupted installs",
         {{".ashgrove-update/active", "journal 1"},
          {state("committed"), "journal 2"},
          {"LauncherUpdate.ini", "old feed"}},
         {{".ashgrove-update/active", "journal 1"},
          {state("committed"), "journal 2"},
          {"LauncherUpdate.ini", "old feed"}},
         Failure{FailureKind::TwoPendingRecoveries}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        plant(dir, c.before);
        ASSERT_TRUE(legacyStatePresent(native(dir)));

        EXPECT_EQ(thrownFailure([&] { migrateLegacyState(native(dir)); }), c.failure);
        EXPECT_EQ(treeOf(dir.path()), c.after);
        // After a refusal the old records are still in place, so these checks apply to successful
        // cases only.
        if (!c.failure) {
            EXPECT_FALSE(legacyStatePresent(native(dir)));
            EXPECT_TRUE(stateDirHidden(dir));
        }
    }
}

TEST(MigrateLegacyState, TellsWhichJournalsArePending)
{
    TempDir dir;
    const std::wstring root = native(dir);
    EXPECT_FALSE(legacyStatePresent(root));
    EXPECT_FALSE(transactionPending(root));
    EXPECT_FALSE(legacyTransactionPending(root));

    plant(dir, {{".ashgrove-update/committed", "j"}, {state("active"), "j"}});
    EXPECT_TRUE(legacyStatePresent(root));
    EXPECT_TRUE(transactionPending(root));
    EXPECT_TRUE(legacyTransactionPending(root));
}

// Holds a folder open without delete sharing, as a virus scanner or an
// explorer window may, for `holdMs`.
class FolderHolder {
public:
    // Opening a folder needs FILE_FLAG_BACKUP_SEMANTICS. With FILE_SHARE_DELETE left out, a rename
    // of the folder fails for as long as the handle is open.
    FolderHolder(const std::filesystem::path& folder, DWORD holdMs)
        : handle_(::CreateFileW(folder.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)),
          releaser_([this, holdMs] {
              ::Sleep(holdMs);
              handle_.reset();
          })
    {
    }
    // Leaving the holder's scope waits until the handle is closed, so code after it finds the
    // folder free.
    ~FolderHolder() { releaser_.join(); }
    bool holding() const { return static_cast<bool>(handle_); }

private:
    // Declared before the thread, so the folder is already open when the thread that closes it
    // starts.
    aw::UniqueHandle handle_;
    std::thread releaser_;
};

TEST(MoveDirectoryWithRetry, OutlastsAFolderInUseForAShortTime)
{
    TempDir dir;
    plant(dir, {{".ashgrove-update/installed.manifest", "m1"}});
    const ULONGLONG start = ::GetTickCount64();
    {
        FolderHolder holder(dir / L".ashgrove-update", 500);
        ASSERT_TRUE(holder.holding());
        // Runs on real time: with pauses of 75 ms, the seventh ends after 525 ms at the earliest,
        // past the 500 ms hold and well within the 19 pauses allowed.
        migrateLegacyState(native(dir));
    }
    EXPECT_GE(::GetTickCount64() - start, 400u);
    EXPECT_EQ(treeOf(dir.path()), (Tree{{state("installed.manifest"), "m1"}}));
}

TEST(MigrateLegacyState, PutsTheStateDirectoryBackWhenTheOldFolderCannotTakeItsPlace)
{
    TempDir dir;
    // The journal in the old folder calls for a swap: the state directory steps aside first, then
    // the held folder refuses to move, so the first move has to be reversed.
    const Tree before{{".ashgrove-update/committed", "journal"},
                      {state("installed.manifest"), "m2"},
                      {"LauncherUpdate.ini", "old feed"}};
    plant(dir, before);
    std::optional<Failure> failure;
    {
        // Every retry runs at once, all while the folder is held.
        aw::test::FakeClockInPlace fake;
        FolderHolder holder(dir / L".ashgrove-update", 300);
        ASSERT_TRUE(holder.holding());
        failure = thrownFailure([&] { migrateLegacyState(native(dir)); });
    }
    // Windows may report the held folder as a sharing violation (32) or as access denied (5).
    EXPECT_TRUE(failure == (Failure{FailureKind::MigrateOldRecords, 32}) ||
                failure == (Failure{FailureKind::MigrateOldRecords, 5}))
        << testing::PrintToString(failure);
    EXPECT_EQ(treeOf(dir.path()), before);
    // The interrupted install is still found in its old place, so a later recovery can take it up.
    EXPECT_TRUE(legacyTransactionPending(native(dir)));
}

TEST(MoveDirectoryWithRetry, GivesUpAfterTwentyAttemptsOrAtOnceOnOtherErrors)
{
    TempDir dir;
    plant(dir, {{"source/file", "x"}});
    const std::wstring source = native(dir) + L"\\source";
    {
        aw::test::FakeClockInPlace fake;
        std::optional<Failure> failure;
        {
            // The inner scope frees the folder before the second part, whose move must fail for
            // its target alone.
            FolderHolder holder(dir / L"source", 300);
            failure = thrownFailure([&] { moveDirectoryWithRetry(source, native(dir) + L"\\target"); });
        }
        EXPECT_TRUE(failure == (Failure{FailureKind::MigrateOldRecords, 32}) ||
                    failure == (Failure{FailureKind::MigrateOldRecords, 5}))
            << testing::PrintToString(failure);
        // Twenty attempts have 19 pauses between them, 1425 ms in all; none follows the last
        // attempt.
        EXPECT_EQ(fake.clock.pauses(), std::vector<DWORD>(19, 75));
    }
    {
        aw::test::FakeClockInPlace fake;
        // The target's parent folder does not exist, which gives error 3 (path not found). Waiting
        // cannot cure that, so no pause may be recorded.
        EXPECT_EQ(thrownFailure([&] { moveDirectoryWithRetry(source, native(dir) + L"\\missing\\target"); }),
                  (Failure{FailureKind::MigrateOldRecords, 3}));
        EXPECT_TRUE(fake.clock.pauses().empty());
    }
    EXPECT_EQ(treeOf(dir.path()), (Tree{{"source/file", "x"}}));
}

}  // namespace
}  // namespace aw::update
