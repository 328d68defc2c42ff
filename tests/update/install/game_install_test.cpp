#include "update/install/game_install.h"

#include "update/core/state_directory.h"

#include "shell/game_launch.h"
#include "shell/message_box.h"
#include "support/child_process.h"
#include "support/engine_test_helpers.h"
#include "support/install_fixture.h"
#include "support/stand_in_game.h"
#include "update/core/durable_steps.h"
#include "update/core/file_operations.h"
#include "update/install/recovery.h"
#include "update/install/transaction_journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace aw::update {
namespace {

using aw::test::TempDir;
using test::native;
using test::OnDisk;
using test::Release;
using test::thrownFailure;
using test::Tree;
using test::treeOf;

const Failure kTreeChanged{FailureKind::GameFilesChangedDuringUpdate};
const Failure kUndoFailed{FailureKind::InstallInterrupted};

// An installed release, the next one staged, and the plan between them.
class GameInstall : public ::testing::Test {
protected:
    // The plan has to exist before the downloads are staged, since it decides which files of the
    // new release are needed. Both releases are kept so that onDisk() can compare the folder with
    // either.
    void stage(const Release& from, const Release& to)
    {
        oldRelease = from;
        newRelease = to;
        plan = test::planBetween(from, to);
        test::plantInstall(dir.path(), from);
        test::stageDownloads(dir.path(), to, plan);
    }

    OnDisk onDisk() const { return test::releaseOnDisk(dir.path(), oldRelease, newRelease); }
    std::wstring root() const { return native(dir); }

    TempDir dir;
    Release oldRelease;
    Release newRelease;
    UpdatePlan plan;
};

// Together with kNew this gives one action of each kind: base.pak is replaced, gone.bin deleted
// and added.bin added. Notices.txt is the same in both and must cause no action. The folder of
// added.bin does not exist in the old release, so the install has to create it.
const Release kOld = test::makeRelease(1, "1.0.0",
                                       {{"AshgroveWarden/Content/Paks/base.pak", "base 1"},
                                        {"Engine/Content/Old/Deep/gone.bin", "gone"},
                                        {"Notices.txt", "notices"}});
const Release kNew = test::makeRelease(2, "1.1.0",
                                       {{"AshgroveWarden/Content/Paks/base.pak", "base 2"},
                                        {"Engine/Content/New/Deep/added.bin", "added"},
                                        {"Notices.txt", "notices"}});

TEST_F(GameInstall, ReplacesAddsAndDeletesThenFinishes)
{
    stage(kOld, kNew);
    ASSERT_EQ(plan.actions.size(), 3u);
    installGameFiles(root(), plan, test::holdDownloads(dir.path(), plan));
    EXPECT_EQ(onDisk(), OnDisk::NewRelease)
        << test::treeDifference(test::gameTreeOf(dir.path()), test::expectedGameTree(kNew));
    // The downloads became game files; the candidate record stays, and the
    // floor is the job's to raise.
    EXPECT_EQ(
        test::stateTreeOf(dir.path()),
        (Tree{{"candidate.manifest", kNew.manifest}, {"installed.manifest", kNew.manifest}, {"release-floor", "1\n"}}));
}

TEST_F(GameInstall, ADeletionOnlyPlanStillJournalsBacksUpAndCommits)
{
    // base.pak keeps its old content here, so gone.bin is the only difference and there is nothing
    // to download.
    Release fewer =
        test::makeRelease(2, "1.1.0", {{"AshgroveWarden/Content/Paks/base.pak", "base 1"}, {"Notices.txt", "notices"}});
    stage(kOld, fewer);
    ASSERT_EQ(plan.actions, (std::vector<PlanAction>{{kDeleteFile, 0, "Engine/Content/Old/Deep/gone.bin"}}));

    // The backup exists while the journal is active.
    struct Watch final : DurableStepWatcher {
        std::filesystem::path backup;
        bool seen = false;
        // The backup is gone again once the install has finished, so it can only be observed from
        // within, after each step. The flag stays set once the backup has been seen.
        void stepTaken() override { seen = seen || std::filesystem::exists(backup); }
    } watch;
    watch.backup = dir / test::inState("backup/0.old");
    {
        // The watcher is active only inside this block, so it is removed before the results are
        // read and before watch is destroyed.
        ScopedDurableStepWatcher inPlace(watch);
        installGameFiles(root(), plan, test::holdDownloads(dir.path(), plan));
    }
    EXPECT_TRUE(watch.seen);
    EXPECT_EQ(onDisk(), OnDisk::NewRelease);
}

TEST(InstallGameFiles, MovesNothingWhenTheTreeNoLongerFitsThePlan)
{
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> change;
    };
    const Case cases[] = {
        {"a file to add appeared",
         [](const auto& root) { aw::test::writeFile(root / "Engine/Content/New/Deep/added.bin", "mine"); }},
        {"a file to replace went away",
         [](const auto& root) { std::filesystem::remove(root / "AshgroveWarden/Content/Paks/base.pak"); }},
        {"a file to delete went away",
         [](const auto& root) { std::filesystem::remove(root / "Engine/Content/Old/Deep/gone.bin"); }},
        {"a download went away",
         [](const auto& root) { std::filesystem::remove(root / test::inState("parts/3.part")); }},
        {"a backup was left behind",
         [](const auto& root) { aw::test::writeFile(root / test::inState("backup/0.old"), "earlier attempt"); }},
        {"a backup of the last action was left behind",
         [](const auto& root) { aw::test::writeFile(root / test::inState("backup/2.old"), "earlier attempt"); }},
    };
    for (const Case& c : cases) {
        TempDir caseDir;
        const UpdatePlan casePlan = test::planBetween(kOld, kNew);
        test::plantInstall(caseDir.path(), kOld);
        test::stageDownloads(caseDir.path(), kNew, casePlan);
        c.change(caseDir.path());
        const Tree before = treeOf(caseDir.path());
        EXPECT_EQ(thrownFailure([&] {
                      installGameFiles(native(caseDir), casePlan, test::holdDownloads(caseDir.path(), casePlan));
                  }),
                  kTreeChanged)
            << c.name;
        EXPECT_EQ(treeOf(caseDir.path()), before) << c.name;
    }
}

TEST_F(GameInstall, RefusesWhileTheGameRunsAndKeepsTheDownloads)
{
    stage(kOld, kNew);
    std::filesystem::copy_file(aw::test::standInGame(), dir / "AshgroveWarden.exe",
                               std::filesystem::copy_options::overwrite_existing);
    const Tree before = treeOf(dir.path());
    aw::test::ChildProcess game;
    ASSERT_TRUE(game.start(dir / "AshgroveWarden.exe", L""));
    EXPECT_EQ(thrownFailure([&] { installGameFiles(root(), plan, test::holdDownloads(dir.path(), plan)); }),
              Failure{FailureKind::GameRunning});
    aw::test::closeStandInGame(game.id());
    EXPECT_EQ(treeOf(dir.path()), before);
}

// Releases whose plan makes five moves: "R", "R" (two each) and "A".
const Release kFiveMovesOld =
    test::makeRelease(1, "1.0.0", {{"Engine/Content/p.bin", "p 1"}, {"Engine/Content/q.bin", "q 1"}});
const Release kFiveMovesNew = test::makeRelease(
    2, "1.1.0", {{"Engine/Content/p.bin", "p 2"}, {"Engine/Content/q.bin", "q 2"}, {"Engine/Content/z.bin", "z"}});

TEST_F(GameInstall, AFailedMoveIsUndoneAndReportedWithItsOwnMessage)
{
    stage(kFiveMovesOld, kFiveMovesNew);
    const Tree before = treeOf(dir.path());
    // The third move takes q.bin into its backup.
    aw::UniqueHandle held = test::holdOpen(dir / "Engine/Content/q.bin");
    ASSERT_TRUE(held);
    EXPECT_EQ(thrownFailure([&] { installGameFiles(root(), plan, test::holdDownloads(dir.path(), plan)); }),
              (Failure{FailureKind::ReplaceGameFile, 32}));
    held.reset();
    // Everything is back, the downloads under their staged names, and no journal.
    EXPECT_EQ(treeOf(dir.path()), before) << test::treeDifference(treeOf(dir.path()), before);
}

// Puts a folder at the added file's staged name as soon as the file has left
// it, so that the undo cannot move it back. (The install itself holds the
// file in place until it is done, so nobody can hold it in its way.)
struct BlockTheWayBack final : DurableStepWatcher {
    std::filesystem::path file;
    std::filesystem::path stagedName;
    bool blocked = false;
    void stepTaken() override
    {
        // The file appears at its target only once it has left its staged name, so that name is
        // free for the folder. The flag keeps later steps from trying again.
        if (!blocked && std::filesystem::exists(file)) {
            blocked = std::filesystem::create_directory(stagedName);
        }
    }
};

TEST_F(GameInstall, AFailedUndoLeavesTheJournalForALaterRecovery)
{
    const Release from = test::makeRelease(1, "1.0.0", {{"Engine/Content/r.bin", "r 1"}});
    const Release to = test::makeRelease(2, "1.1.0", {{"Engine/Content/a.bin", "a"}, {"Engine/Content/r.bin", "r 2"}});
    stage(from, to);
    ASSERT_EQ(plan.actions[0].op, kAddFile);
    ASSERT_EQ(plan.actions[1].op, kReplaceFile);
    const Tree before = treeOf(dir.path());

    aw::UniqueHandle heldTarget = test::holdOpen(dir / "Engine/Content/r.bin");
    BlockTheWayBack blockAdded;
    blockAdded.file = dir / "Engine/Content/a.bin";
    blockAdded.stagedName = partPath(root(), plan.actions[0].fileIndex, false);
    {
        ScopedDurableStepWatcher inPlace(blockAdded);
        EXPECT_EQ(thrownFailure([&] { installGameFiles(root(), plan, test::holdDownloads(dir.path(), plan)); }),
                  kUndoFailed);
    }
    ASSERT_TRUE(blockAdded.blocked);
    EXPECT_TRUE(std::filesystem::exists(dir / test::inState("active")));

    // The game start refuses while the journal waits.
    std::vector<aw::MessageBoxCall> boxes;
    aw::setMessageBoxObserver([&](const aw::MessageBoxCall& call) {
        boxes.push_back(call);
        return IDOK;
    });
    UpdateController controller;
    controller.installRoot = root();
    EXPECT_FALSE(aw::launchGame(controller, nullptr, root() + L"\\", false));
    aw::setMessageBoxObserver({});
    ASSERT_EQ(boxes.size(), 1u);
    // The box says it in the player's words.
    EXPECT_EQ(boxes[0].text, L"游戏文件等待恢复，请先打开「游戏更新」完成恢复。");

    // With the files and the way back free again, recovery puts everything back.
    heldTarget.reset();
    std::filesystem::remove(blockAdded.stagedName);
    recoverTransaction(root());
    EXPECT_EQ(treeOf(dir.path()), before) << test::treeDifference(treeOf(dir.path()), before);
}

TEST_F(GameInstall, FinishCanRunAgainAfterAnyStop)
{
    stage(kOld, kNew);
    installGameFiles(root(), plan, test::holdDownloads(dir.path(), plan));
    // A finish stopped after it rewrote the record runs again from the start.
    aw::test::writeFile(dir / test::inState("committed"), writeJournal(plan));
    aw::test::writeFile(dir / test::inState("backup/2.old"), "gone");
    finishInstall(root(), plan.actions);
    EXPECT_EQ(onDisk(), OnDisk::NewRelease);
}

// Releases whose plan replaces 64 files in four folders: enough backups
// that the finish deletes them on every one of its threads at once.
Release manyFiles(std::uint64_t number, const std::string& content)
{
    aw::test::ReleaseFiles files;
    for (int i = 0; i < 64; ++i) {
        files["Engine/Content/Many" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".bin"] =
            content + " " + std::to_string(i);
    }
    return test::makeRelease(number, std::to_string(number) + ".0.0", files);
}

// Whatever order the threads delete the backups in, the record of the new
// release is written before the first one goes and the journal only once
// the last one is gone.
TEST_F(GameInstall, TheFinishRecordsBeforeAnyBackupGoesAndDropsTheJournalAfterTheLast)
{
    stage(manyFiles(1, "old"), manyFiles(2, "new"));
    ASSERT_EQ(plan.actions.size(), 64u);
    struct Watch final : DurableStepWatcher {
        std::filesystem::path state;
        std::string newRecord;
        std::mutex mutex;
        std::size_t mostBackups = 0;
        std::vector<std::string> faults;
        void stepTaken() override
        {
            // Steps are reported from several threads at once, and the counters and the list below
            // are shared between them.
            const std::lock_guard<std::mutex> lock(mutex);
            std::size_t backups = 0;
            // The backup folder need not exist at every step, and iterating over a missing
            // directory would throw.
            if (std::filesystem::exists(state / L"backup")) {
                for (const auto& entry : std::filesystem::directory_iterator(state / L"backup")) {
                    backups += entry.is_regular_file() ? 1 : 0;
                }
            }
            // Fewer backups than the highest count so far means that deletion has begun. If 64
            // were seen and 63 are left, installed.manifest must already hold the new release.
            if (backups < mostBackups && aw::test::readFile(state / L"installed.manifest") != newRecord) {
                faults.push_back(std::to_string(backups) + " backups left before the record was written");
            }
            // While backups are left, one of the two journals has to exist, or a crash at that
            // moment would leave them with nothing to tell recovery about them. The check starts
            // at the step after the first backup was counted.
            if (backups > 0 && mostBackups > 0 && !std::filesystem::exists(state / L"committed") &&
                !std::filesystem::exists(state / L"active")) {
                faults.push_back(std::to_string(backups) + " backups left after the journal went");
            }
            mostBackups = std::max(mostBackups, backups);
        }
    } watch;
    watch.state = test::stateDir(dir.path());
    watch.newRecord = newRelease.manifest;
    {
        ScopedDurableStepWatcher inPlace(watch);
        installGameFiles(root(), plan, test::holdDownloads(dir.path(), plan));
    }
    // Shows that the watcher really saw the full set. Without this, an empty list of faults could
    // also mean that no backups were ever counted.
    EXPECT_EQ(watch.mostBackups, 64u);
    EXPECT_EQ(watch.faults, std::vector<std::string>{});
    EXPECT_EQ(onDisk(), OnDisk::NewRelease);
}

// A backup that cannot be deleted stops the finish with the message of the
// lowest action that failed, however the threads ran; the journal stays, and
// once the backups can go a finish run again completes the install.
TEST_F(GameInstall, AFinishStoppedByBackupsItCannotDeleteReportsTheLowestActionAndRunsAgain)
{
    struct Case {
        const char* name;
        int heldOpen;  // a backup open without delete sharing: error 32
        int readOnly;  // a read-only backup: error 5
        std::optional<Failure> message;
    };
    const Case cases[] = {
        {"the held backup first", 21, 46, Failure{FailureKind::CleanTemporaryFile, 32}},
        {"the read-only backup first", 46, 21, Failure{FailureKind::CleanTemporaryFile, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir caseDir;
        const Release from = manyFiles(1, "old");
        const Release to = manyFiles(2, "new");
        const UpdatePlan casePlan = test::planBetween(from, to);
        test::plantInstall(caseDir.path(), from);
        test::stageDownloads(caseDir.path(), to, casePlan);
        installGameFiles(native(caseDir), casePlan, test::holdDownloads(caseDir.path(), casePlan));
        // The install as a finish cut off right after its commit leaves it.
        const auto backup = [&](int n) { return caseDir / test::inState("backup/" + std::to_string(n) + ".old"); };
        aw::test::writeFile(caseDir / test::inState("committed"), writeJournal(casePlan));
        for (std::size_t n = 0; n < casePlan.actions.size(); ++n) {
            aw::test::writeFile(backup(static_cast<int>(n)), "old " + std::to_string(n));
        }
        aw::UniqueHandle held = test::holdOpen(backup(c.heldOpen));
        ASSERT_TRUE(held);
        ASSERT_TRUE(::SetFileAttributesW(backup(c.readOnly).c_str(), FILE_ATTRIBUTE_READONLY));

        EXPECT_EQ(thrownFailure([&] { finishInstall(native(caseDir), casePlan.actions); }), c.message);
        EXPECT_TRUE(std::filesystem::exists(caseDir / test::inState("committed")));
        EXPECT_EQ(aw::test::readFile(caseDir / test::inState("installed.manifest")), to.manifest);
        EXPECT_TRUE(std::filesystem::exists(backup(c.heldOpen)));
        EXPECT_TRUE(std::filesystem::exists(backup(c.readOnly)));

        held.reset();
        ASSERT_TRUE(::SetFileAttributesW(backup(c.readOnly).c_str(), FILE_ATTRIBUTE_NORMAL));
        finishInstall(native(caseDir), casePlan.actions);
        EXPECT_EQ(test::releaseOnDisk(caseDir.path(), from, to), OnDisk::NewRelease)
            << test::treeDifference(test::stateTreeOf(caseDir.path()), {});
    }
}

TEST(BackupPath, NamesTheActionsBackupInTheStateDirectory)
{
    // With false as the last argument the path is only put together and nothing is created. With
    // true the backup folder is created as well, as an install needs before its first move. The
    // number is written without padding.
    TempDir dir;
    EXPECT_EQ(backupPath(native(dir), 0, false), native(dir) + L"\\AshgroveWarden\\.launcher-state\\backup\\0.old");
    EXPECT_FALSE(std::filesystem::exists(dir / test::inState("backup")));
    EXPECT_EQ(backupPath(native(dir), 8191, true),
              native(dir) + L"\\AshgroveWarden\\.launcher-state\\backup\\8191.old");
    EXPECT_TRUE(std::filesystem::is_directory(dir / test::inState("backup")));
}

}  // namespace
}  // namespace aw::update
