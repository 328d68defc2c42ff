/*
 * Recovery of an interrupted install is tested here on real folders. A test writes game files,
 * backups, staged parts, manifests and a journal as an install could leave them, runs recovery and
 * usually compares the whole tree afterwards, so a stray or lost file fails it too. An "active"
 * journal asks for an undo, which puts old files back and new ones among the staged parts; a
 * "committed" one asks for a finish, which drops the backups and installs the candidate manifest.
 * The later tests go through recoverPendingWork and the start-up job, where the controller's state
 * and the install lock join in.
 */
#include "update/install/recovery.h"

#include "update/engine/recovery_job.h"

#include "support/child_process.h"
#include "support/engine_test_helpers.h"
#include "support/fake_clock.h"
#include "support/install_fixture.h"
#include "support/job_outcome.h"
#include "support/stand_in_game.h"
#include "update/core/file_operations.h"
#include "update/core/install_lock.h"
#include "update/install/transaction_journal.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <optional>
#include <thread>

namespace aw::update {
namespace {

using aw::test::ChildProcess;
using aw::test::TempDir;
using test::native;
using test::thrownFailure;
using test::Tree;
using test::treeOf;

// Expected where the files on disk leave no way to undo an action without overwriting a file that
// is already there. The journal then stays, so that recovery can be run again.
const Failure kTreeContradicts{FailureKind::RecoveryTreeContradictsJournal};

// Uses the same writer as an install does, so these tests follow the format when it changes.
// Damaged journals are spelled out by hand in the tests that need them.
std::string journalOf(const std::vector<PlanAction>& actions)
{
    return writeJournal(UpdatePlan{actions, 0});
}

// One action on one game file, index 5: the target, its backup (action 0)
// and its staged download.
constexpr char kTarget[] = "Engine/Content/Maps/a.bin";
// The two numbers come from different places: a backup is named after the action's position in the
// journal, here 0, a staged file after the index the action carries, here 5. As they differ, code
// that mixed them up would look for the wrong file and fail.
const std::string kBackup = test::inState("backup/0.old");
const std::string kStaged = test::inState("parts/5.part");

// Each case puts one action into one state of its three possible files, target, backup and staged
// part, and undoes it. Recovery can't know how far the install came, so it has to tell that from
// which of the three exist.
TEST(RollBackInstall, UndoesEachCaseOfAnAction)
{
    struct Case {
        const char* name;
        std::int32_t op;
        Tree before;  // "active" is added
        Tree after;   // without "active": it is gone after an undo, kept after a failure
        std::optional<Failure> failure;
    };
    // A replacement moves the target to the backup and then the staged file to the target. Stopped
    // between the two, it leaves backup and staged file but no target, and the undo has one move
    // to make; fully applied, it leaves backup and target, and the undo has two. With a staged
    // file beside those, the new target has no free place to go back to, so nothing may move.
    const Case cases[] = {
        {"R never started",
         kReplaceFile,
         {{kTarget, "old"}, {kStaged, "new"}},
         {{kTarget, "old"}, {kStaged, "new"}},
         std::nullopt},
        {"D never started", kDeleteFile, {{kTarget, "old"}}, {{kTarget, "old"}}, std::nullopt},
        {"R stopped between its moves",
         kReplaceFile,
         {{kBackup, "old"}, {kStaged, "new"}},
         {{kTarget, "old"}, {kStaged, "new"}},
         std::nullopt},
        {"R fully applied",
         kReplaceFile,
         {{kBackup, "old"}, {kTarget, "new"}},
         {{kTarget, "old"}, {kStaged, "new"}},
         std::nullopt},
        {"R with a third copy",
         kReplaceFile,
         {{kBackup, "old"}, {kTarget, "new"}, {kStaged, "other"}},
         {{kBackup, "old"}, {kTarget, "new"}, {kStaged, "other"}},
         kTreeContradicts},
        {"D applied", kDeleteFile, {{kBackup, "old"}}, {{kTarget, "old"}}, std::nullopt},
        {"D recreated by the user",
         kDeleteFile,
         {{kBackup, "old"}, {kTarget, "mine"}},
         {{kBackup, "old"}, {kTarget, "mine"}},
         kTreeContradicts},
        {"A applied", kAddFile, {{kTarget, "new"}}, {{kStaged, "new"}}, std::nullopt},
        {"A never applied", kAddFile, {{kStaged, "new"}}, {{kStaged, "new"}}, std::nullopt},
        {"A never applied, its download gone", kAddFile, {}, {}, std::nullopt},
        {"A with two copies",
         kAddFile,
         {{kTarget, "new"}, {kStaged, "new"}},
         {{kTarget, "new"}, {kStaged, "new"}},
         std::nullopt},
        {"A with a backup and a target",
         kAddFile,
         {{kBackup, "x"}, {kTarget, "new"}},
         {{kBackup, "x"}, {kTarget, "new"}},
         kTreeContradicts},
        {"A with a backup alone", kAddFile, {{kBackup, "x"}}, {{kTarget, "x"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // A deletion downloads nothing, so it carries index 0; the other two carry the 5 that
        // kStaged is named after.
        const std::vector<PlanAction> actions{{c.op, c.op == kDeleteFile ? 0u : 5u, kTarget}};
        Tree before = c.before;
        // The journal goes into the copy of the tree as well as onto the disk, because a failed
        // undo has to leave exactly these bytes behind.
        before[test::inState("active")] = journalOf(actions);
        test::writeTree(dir.path(), before);

        EXPECT_EQ(thrownFailure([&] { recoverTransaction(native(dir)); }), c.failure) << c.name;
        Tree expected = c.after;
        // A successful undo removes the journal as its record of work left to do. After a failure
        // it must still be there, or the next start would take the half-installed folder for a
        // finished one.
        if (c.failure) {
            expected[test::inState("active")] = before[test::inState("active")];
        }
        const Tree after = treeOf(dir.path());
        EXPECT_EQ(after, expected) << c.name << "\n" << test::treeDifference(after, expected);
    }
}

// Actions are undone from last to first. The replacement, action 2, is undone; the deletion,
// action 1, finds a file where its backup belongs and stops the run; the addition, action 0, is
// not reached.
TEST(RollBackInstall, StopsAtAContradictionWithTheLaterActionsUndone)
{
    TempDir dir;
    // By position, the deletion's backup is 1.old and the replacement's is 2.old. By index, the
    // staged names are 0.part for the addition and 2.part for the replacement.
    const std::vector<PlanAction> actions{{kAddFile, 0, "Engine/Content/a.bin"},
                                          {kDeleteFile, 0, "Engine/Content/d.bin"},
                                          {kReplaceFile, 2, "Engine/Content/r.bin"}};
    const Tree before{{"Engine/Content/a.bin", "a new"},     {test::inState("backup/1.old"), "d old"},
                      {"Engine/Content/d.bin", "recreated"}, {test::inState("backup/2.old"), "r old"},
                      {"Engine/Content/r.bin", "r new"},     {test::inState("active"), journalOf(actions)}};
    test::writeTree(dir.path(), before);

    EXPECT_EQ(thrownFailure([&] { recoverTransaction(native(dir)); }), kTreeContradicts);
    // Only r.bin has changed sides: its old content is back and the new one is parts/2.part. The
    // addition is still in place, and so is the journal, which the second run needs.
    const Tree expected{{"Engine/Content/a.bin", "a new"},        {test::inState("backup/1.old"), "d old"},
                        {"Engine/Content/d.bin", "recreated"},    {"Engine/Content/r.bin", "r old"},
                        {test::inState("parts/2.part"), "r new"}, {test::inState("active"), journalOf(actions)}};
    EXPECT_EQ(treeOf(dir.path()), expected);

    // Once the user's file is out of the way, running it again completes it.
    std::filesystem::remove(dir / "Engine/Content/d.bin");
    // This run meets the replacement already undone, with the old target and the staged file both
    // present, and has to pass over it as over one that never started. That makes an undo
    // repeatable after a stop at any action.
    recoverTransaction(native(dir));
    const Tree undone{{"Engine/Content/d.bin", "d old"},
                      {"Engine/Content/r.bin", "r old"},
                      {test::inState("parts/0.part"), "a new"},
                      {test::inState("parts/2.part"), "r new"}};
    EXPECT_EQ(treeOf(dir.path()), undone);
}

// Only the backup exists, and neither Gone nor Deep does. A move into a missing folder fails, so
// the undo has to create both first. The actions are handed straight to rollBackInstall, without a
// journal on disk.
TEST(RollBackInstall, RecreatesTheFoldersOfARemovedFile)
{
    TempDir dir;
    const std::vector<PlanAction> actions{{kDeleteFile, 0, "Engine/Content/Gone/Deep/d.bin"}};
    test::writeTree(dir.path(), {{test::inState("backup/0.old"), "d"}});
    rollBackInstall(native(dir), actions);
    EXPECT_EQ(treeOf(dir.path()), (Tree{{"Engine/Content/Gone/Deep/d.bin", "d"}}));
}

TEST(RecoverTransaction, FinishesACommittedInstall)
{
    TempDir dir;
    // Backups go by position, so actions 0 and 2 have one and the addition, action 1, has none,
    // which must not count as an error. 3.old belongs to no position of these three actions and
    // has to survive.
    const std::vector<PlanAction> actions{{kReplaceFile, 0, "Engine/Content/r.bin"},
                                          {kAddFile, 1, "Engine/Content/a.bin"},
                                          {kDeleteFile, 0, "Engine/Content/d.bin"}};
    test::writeTree(dir.path(), {{"Engine/Content/r.bin", "r new"},
                                 {"Engine/Content/a.bin", "a new"},
                                 {test::inState("backup/0.old"), "r old"},
                                 {test::inState("backup/2.old"), "d old"},
                                 {test::inState("backup/3.old"), "not this install's"},
                                 {test::inState("installed.manifest"), "old manifest"},
                                 {test::inState("candidate.manifest"), "new manifest"},
                                 {test::inState("committed"), journalOf(actions)}});
    recoverTransaction(native(dir));
    // The candidate manifest is still there beside the installed one with the same content: it is
    // copied, not moved.
    EXPECT_EQ(treeOf(dir.path()), (Tree{{"Engine/Content/r.bin", "r new"},
                                        {"Engine/Content/a.bin", "a new"},
                                        {test::inState("backup/3.old"), "not this install's"},
                                        {test::inState("installed.manifest"), "new manifest"},
                                        {test::inState("candidate.manifest"), "new manifest"}}));
}

// An empty action list still has its end to reach. The undo removes its journal and keeps the
// installed manifest; the finish replaces that manifest although there is no backup to delete;
// without a journal nothing changes at all.
TEST(RecoverTransaction, HandlesJournalsWithoutActions)
{
    TempDir undo;
    test::writeTree(undo.path(),
                    {{test::inState("active"), journalOf({})}, {test::inState("installed.manifest"), "old"}});
    recoverTransaction(native(undo));
    EXPECT_EQ(treeOf(undo.path()), (Tree{{test::inState("installed.manifest"), "old"}}));

    TempDir finish;
    test::writeTree(finish.path(), {{test::inState("committed"), journalOf({})},
                                    {test::inState("installed.manifest"), "old"},
                                    {test::inState("candidate.manifest"), "new"}});
    recoverTransaction(native(finish));
    EXPECT_EQ(treeOf(finish.path()),
              (Tree{{test::inState("installed.manifest"), "new"}, {test::inState("candidate.manifest"), "new"}}));

    TempDir nothing;
    test::writeTree(nothing.path(), {{test::inState("installed.manifest"), "old"}});
    recoverTransaction(native(nothing));
    EXPECT_EQ(treeOf(nothing.path()), (Tree{{test::inState("installed.manifest"), "old"}}));
}

// Where the records contradict each other or can't be read, recovery has to fail before its first
// change, so each tree is expected back exactly as it was written.
TEST(RecoverTransaction, LeavesEverythingWhereItCannotTrustTheRecords)
{
    const std::vector<PlanAction> actions{{kAddFile, 0, "Engine/Content/a.bin"}};
    struct Case {
        const char* name;
        Tree tree;
        std::optional<Failure> failure;
    };
    // The damaged active journal has a good header but an action line without its second TAB; the
    // committed one fails at the header. In the last case the backup must survive, so the missing
    // candidate has to be noticed before any backup is deleted. Its 2 is the Windows error for a
    // file not found.
    const Case cases[] = {
        {"both journals",
         {{"Engine/Content/a.bin", "a"},
          {test::inState("active"), journalOf(actions)},
          {test::inState("committed"), journalOf(actions)}},
         Failure{FailureKind::JournalConflict}},
        {"a damaged active journal",
         {{"Engine/Content/a.bin", "a"}, {test::inState("active"), "AshgroveWarden-Transaction/1\nA\t0\n"}},
         Failure{FailureKind::JournalFormatInvalid}},
        {"a damaged committed journal",
         {{"Engine/Content/a.bin", "a"},
          {test::inState("committed"), "AshgroveWarden-Transaction/9\n"},
          {test::inState("candidate.manifest"), "m"}},
         Failure{FailureKind::JournalInvalid}},
        {"a committed journal without its candidate",
         {{test::inState("committed"), journalOf(actions)}, {test::inState("backup/0.old"), "b"}},
         Failure{FailureKind::OpenFile, 2}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        test::writeTree(dir.path(), c.tree);
        EXPECT_EQ(thrownFailure([&] { recoverTransaction(native(dir)); }), c.failure) << c.name;
        EXPECT_EQ(treeOf(dir.path()), c.tree) << c.name;
    }
}

// An install folder whose game runs: the stand-in started from its place.
class RunningGame : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::copy_file(aw::test::standInGame(), dir / L"AshgroveWarden.exe");
        ASSERT_TRUE(game.start(dir / L"AshgroveWarden.exe", L""));
        // Running as soon as the process exists; the window is not needed.
    }
    // Runs before the members are destroyed. Windows doesn't delete the file of a running program,
    // so the game has to be closed before the folder is cleared away.
    void TearDown() override { aw::test::closeStandInGame(game.id()); }

    TempDir dir;
    ChildProcess game;
};

// An undo moves game files and must wait until the game has gone, while a finish may go ahead
// beside it. The test takes one folder through a refused undo, a finish and an undo after the
// exit.
TEST_F(RunningGame, BlocksAnUndoButNotAFinish)
{
    const std::vector<PlanAction> actions{{kAddFile, 0, "Engine/Content/a.bin"}};
    const Tree undo{{"Engine/Content/a.bin", "a"}, {test::inState("active"), journalOf(actions)}};
    test::writeTree(dir.path(), undo);
    EXPECT_EQ(thrownFailure([&] { recoverTransaction(native(dir)); }), Failure{FailureKind::RecoveryWaitsForGameExit});
    Tree expected = undo;
    expected["AshgroveWarden.exe"] = aw::test::readFile(aw::test::standInGame());
    EXPECT_EQ(treeOf(dir.path()), expected);

    // Finishing touches only the state directory.
    std::filesystem::remove(dir / test::inState("active"));
    // The active journal had to go first: both journals together would be refused as a conflict
    // before the finish began.
    test::writeTree(dir.path(),
                    {{test::inState("committed"), journalOf(actions)}, {test::inState("candidate.manifest"), "new"}});
    recoverTransaction(native(dir));
    EXPECT_FALSE(std::filesystem::exists(dir / test::inState("committed")));
    EXPECT_EQ(aw::test::readFile(dir / test::inState("installed.manifest")), "new");

    // After the game has gone, the next pending-work step undoes.
    test::writeTree(dir.path(), {{test::inState("active"), journalOf(actions)}});
    // The game has to be closed before the pending work is tried, or the undo would be refused as
    // it was above.
    aw::test::closeStandInGame(game.id());
    UpdateController controller;
    controller.installRoot = native(dir);
    // No setState comes before this call, unlike in the tests below, so the Checking expected next
    // is the state handed in here for the time after the recovery.
    recoverPendingWork(controller, UpdateState::Checking);
    EXPECT_TRUE(aw::test::snapshotIs(controller.snapshot(), UpdateState::Checking));
    EXPECT_FALSE(std::filesystem::exists(dir / "Engine/Content/a.bin"));
    EXPECT_EQ(aw::test::readFile(dir / test::inState("parts/0.part")), "a");
    EXPECT_FALSE(std::filesystem::exists(dir / test::inState("active")));
}

TEST(RecoverPendingWork, DoesNothingWithoutPendingWork)
{
    TempDir dir;
    test::writeTree(dir.path(), {{test::inState("installed.manifest"), "m"}});
    UpdateController controller;
    controller.installRoot = native(dir);
    controller.setState(UpdateState::Checking);
    recoverPendingWork(controller, UpdateState::Checking);
    EXPECT_TRUE(aw::test::snapshotIs(controller.snapshot(), UpdateState::Checking));
    EXPECT_EQ(treeOf(dir.path()), (Tree{{test::inState("installed.manifest"), "m"}}));
}

// The files start in the folder ".ashgrove-update" and end in the present state directory, so they
// have to be moved before the journal is looked for. There is no installed manifest at first; the
// finish creates it from the candidate.
TEST(RecoverPendingWork, MigratesAndFinishesAnOldLaunchersCommittedInstall)
{
    TempDir dir;
    const std::vector<PlanAction> actions{{kReplaceFile, 0, "Engine/Content/r.bin"}};
    test::writeTree(dir.path(), {{"Engine/Content/r.bin", "r new"},
                                 {".ashgrove-update/backup/0.old", "r old"},
                                 {".ashgrove-update/candidate.manifest", "new"},
                                 {".ashgrove-update/committed", journalOf(actions)}});
    UpdateController controller;
    controller.installRoot = native(dir);
    controller.setState(UpdateState::Downloading);
    recoverPendingWork(controller, UpdateState::Downloading);
    EXPECT_TRUE(aw::test::snapshotIs(controller.snapshot(), UpdateState::Downloading));
    EXPECT_EQ(treeOf(dir.path()), (Tree{{"Engine/Content/r.bin", "r new"},
                                        {test::inState("candidate.manifest"), "new"},
                                        {test::inState("installed.manifest"), "new"}}));
}

// The whole path at start-up: the job finds the active journal, undoes the addition and ends
// without a failure. The action has position 0 but index 3, hence 3.part.
TEST(RecoveryJob, RecoversAtStartUpAndEndsInNotChecked)
{
    TempDir dir;
    const std::vector<PlanAction> actions{{kAddFile, 3, "Engine/Content/a.bin"}};
    test::writeTree(dir.path(), {{"Engine/Content/a.bin", "a"}, {test::inState("active"), journalOf(actions)}});
    UpdateController controller;
    controller.installRoot = native(dir);
    controller.startJob(UpdateState::Recovering, runRecoveryJob);
    EXPECT_TRUE(aw::test::endsIn(controller, UpdateState::NotChecked));
    EXPECT_EQ(controller.snapshot().failure, std::nullopt);
    EXPECT_EQ(treeOf(dir.path()), (Tree{{test::inState("parts/3.part"), "a"}}));
}

TEST(RecoveryJob, FailsWithTheJournalsMessageAndKeepsIt)
{
    TempDir dir;
    // The line is well formed, but its index 5000 is above the highest allowed, 4095. The error is
    // therefore JournalInvalid and not the one for a broken format.
    const Tree tree{{"Engine/Content/a.bin", "a"},
                    {test::inState("active"), "AshgroveWarden-Transaction/1\nA\t5000\tnotices.txt\n"}};
    test::writeTree(dir.path(), tree);
    UpdateController controller;
    controller.installRoot = native(dir);
    controller.startJob(UpdateState::Recovering, runRecoveryJob);
    EXPECT_TRUE(aw::test::endsIn(controller, UpdateState::Failed));
    EXPECT_EQ(controller.snapshot().failure, Failure{FailureKind::JournalInvalid});
    EXPECT_EQ(treeOf(dir.path()), tree);
}

TEST(RecoveryJob, WaitsSevenSecondsForABusyLock)
{
    TempDir dir;
    const Tree tree{{test::inState("active"), journalOf({})}};
    test::writeTree(dir.path(), tree);

    // Another thread holds the lock as another process would.
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool release = false;
    // The lock lives as long as this thread's function runs. Waiting on the condition gives up the
    // mutex but not the install lock, which stays taken until release is set.
    std::thread holder([&] {
        InstallLock lock = acquireInstallLock(native(dir), 0);
        std::unique_lock<std::mutex> hold(mutex);
        held = true;
        changed.notify_all();
        changed.wait(hold, [&] { return release; });
    });
    {
        // Without this wait the job could get the lock before the holder does and simply succeed.
        std::unique_lock<std::mutex> hold(mutex);
        changed.wait(hold, [&] { return held; });
    }

    aw::test::FakeClockInPlace clock;
    UpdateController controller;
    controller.installRoot = native(dir);
    controller.startJob(UpdateState::Recovering, runRecoveryJob);
    // These checks have to be EXPECT: a failing ASSERT would return before the join, and
    // destroying a thread that is still joinable ends the whole test program.
    EXPECT_TRUE(aw::test::endsIn(controller, UpdateState::Failed));
    EXPECT_EQ(controller.snapshot().failure, Failure{FailureKind::InstallFolderBusy});
    // One wait of 7000 ms, timed out on the fake clock, so the test needn't sit through seven real
    // seconds.
    EXPECT_EQ(clock.clock.timedOutWaits(), std::vector<DWORD>{7000});
    EXPECT_EQ(treeOf(dir.path()), tree);

    {
        // Has to come before the join, which would otherwise wait for ever. Setting the flag under
        // the mutex keeps the holder from missing the wake-up between its check and its wait.
        std::lock_guard<std::mutex> hold(mutex);
        release = true;
        changed.notify_all();
    }
    holder.join();
}

}  // namespace
}  // namespace aw::update
