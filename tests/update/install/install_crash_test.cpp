// The transaction under crashes, without a feed: the install phase of an
// update with additions, replacements and deletions in nested folders is
// killed right after each of its durable file steps; the undo and the finish
// that recover it are killed after each of theirs; and so is the undo that a
// failed move starts. A fresh process then recovers, and the folder must hold
// exactly the old release or exactly the new one. The start-up recovery that
// moves older launchers' records into the state directory is killed after
// each of its steps too, and no record may be lost.
#include "support/crash_suite.h"
#include "support/engine_test_helpers.h"
#include "support/job_outcome.h"
#include "support/temp_dir.h"
#include "update/core/install_lock.h"
#include "update/core/state_directory.h"
#include "update/install/transaction_journal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace aw::update {
namespace {

using aw::test::TempDir;
using test::DriverRun;
using test::OnDisk;
using test::quoted;
using test::runDriver;

test::CrashTally tally{"install phase"};

class InstallCrash : public ::testing::Test {
protected:
    InstallCrash() = default;
    InstallCrash(const test::Release& from, const test::Release& to) : kOld(from), kNew(to) {}

    void SetUp() override
    {
        plan = test::planBetween(kOld, kNew);
        test::plantInstall(prepared.path(), kOld);
        test::stageDownloads(prepared.path(), kNew, plan);
        aw::test::writeFile(planFile, writeJournal(plan));
    }

    std::filesystem::path freshInstall(const TempDir& scratch) const
    {
        return test::freshCopy(prepared.path(), scratch);
    }

    // installGameFiles in a driver process, killed after step `killAfter`
    // (never for 0); `held` is a game file kept open without delete sharing.
    DriverRun install(const std::filesystem::path& root, std::uint64_t killAfter, const wchar_t* held = L"") const
    {
        return install(root, std::to_wstring(killAfter), held);
    }

    // The same with the driver's "<step>+<microseconds>" as well.
    DriverRun install(const std::filesystem::path& root, const std::wstring& killAfter, const wchar_t* held = L"") const
    {
        std::wstring arguments = L"files " + quoted(root) + L" " + quoted(planFile) + L" " + killAfter;
        if (*held != L'\0') {
            arguments += L" " + quoted(held);
        }
        return runDriver(arguments);
    }

    // Recovers in a fresh process and judges the folder. After an undo every
    // download must be back under its staged name, so that the next install
    // fetches nothing.
    OnDisk recoverAndJudge(const std::filesystem::path& root, const std::string& context) const
    {
        const DriverRun recovery = test::recoverInStartUpProcess(root);
        ++tally.recoveries;
        EXPECT_EQ(recovery.exitCode, 0u) << context << "\n" << recovery.output;
        EXPECT_TRUE(aw::test::driverEndedIn(recovery, UpdateState::NotChecked)) << context << ": " << recovery.message;
        const OnDisk onDisk = tally.judge(root, kOld, kNew, context);
        if (onDisk != OnDisk::OldRelease) {
            return onDisk;
        }
        for (const PlanAction& action : plan.actions) {
            if (action.op != kDeleteFile) {
                const auto part =
                    root / (std::string(test::kStateDir) + "parts/" + std::to_string(action.fileIndex) + ".part");
                EXPECT_EQ(aw::test::readFile(part), kNew.files.at(action.path)) << context << ": " << action.path;
            }
        }
        return onDisk;
    }

    const test::Release& kOld = test::crashOldRelease();
    const test::Release& kNew = test::crashNewRelease();
    TempDir prepared;
    TempDir files;
    std::filesystem::path planFile = files / L"plan";
    UpdatePlan plan;
};

TEST_F(InstallCrash, InstallAndItsRecoveryKilledAfterEveryStep)
{
    TempDir calibration;
    const DriverRun whole = install(freshInstall(calibration), 0);
    ASSERT_TRUE(aw::test::driverEndedIn(whole, UpdateState::GameUpdated)) << whole.output;
    ASSERT_GT(whole.steps, 20u);

    // Where each kill left the journal: the recovery of some of these
    // states is killed in turn below.
    std::vector<std::uint64_t> undone;
    std::vector<std::uint64_t> finished;
    for (std::uint64_t k = 1; k <= whole.steps; ++k) {
        TempDir scratch;
        const auto root = freshInstall(scratch);
        const DriverRun killed = install(root, k);
        ++tally.killPoints;
        ASSERT_EQ(killed.exitCode, test::kDriverKilled) << "step " << k << "\n" << killed.output;
        if (test::journalPresent(root, "active")) {
            undone.push_back(k);
        } else if (test::journalPresent(root, "committed")) {
            finished.push_back(k);
        }
        recoverAndJudge(root, "install killed after step " + std::to_string(k));
    }
    ASSERT_FALSE(undone.empty());
    ASSERT_FALSE(finished.empty());

    // The longest undo (every move made, the commit not), one from halfway
    // through the moves, and the whole finish (right after the commit). An
    // undo or finish from any other point is a tail of one of these.
    const std::uint64_t recoveredStates[] = {undone.back(), undone[undone.size() / 2], finished.front()};
    for (const std::uint64_t k : recoveredStates) {
        TempDir interrupted;
        const auto killedRoot = freshInstall(interrupted);
        const DriverRun killedInstall = install(killedRoot, k);
        ASSERT_EQ(killedInstall.exitCode, test::kDriverKilled) << killedInstall.output;

        TempDir counting;
        test::copyTree(killedRoot, counting / L"install");
        const std::uint64_t recoverySteps = test::recoverInStartUpProcess(counting / L"install").steps;
        ASSERT_GT(recoverySteps, 0u);
        for (std::uint64_t j = 1; j <= recoverySteps; ++j) {
            TempDir scratch;
            const auto root = scratch / L"install";
            test::copyTree(killedRoot, root);
            const DriverRun killed = test::recoverInStartUpProcess(root, j);
            ++tally.killPoints;
            ++tally.recoveries;
            ASSERT_EQ(killed.exitCode, test::kDriverKilled) << "install step " << k << ", recovery step " << j << "\n"
                                                            << killed.output;
            recoverAndJudge(root, "install killed after step " + std::to_string(k) + ", its recovery after step " +
                                      std::to_string(j));
        }
    }
}

// A move that fails starts the undo inside the install; that undo is killed
// after each of its steps too.
TEST_F(InstallCrash, UndoAfterAFailedMoveKilledAfterEveryStep)
{
    // The last action's file is held open, so every earlier action is undone.
    const wchar_t* held = L"Engine\\Content\\Old\\Legacy\\a.bin";
    ASSERT_EQ(plan.actions.back().path, "Engine/Content/Old/Legacy/a.bin");
    TempDir calibration;
    const auto calibrationRoot = freshInstall(calibration);
    const DriverRun whole = install(calibrationRoot, 0, held);
    ASSERT_TRUE(aw::test::driverEndedIn(whole, UpdateState::Failed)) << whole.output;
    EXPECT_EQ(whole.message, L"无法替换游戏文件（32）");
    EXPECT_EQ(test::releaseOnDisk(calibrationRoot, kOld, kNew), OnDisk::OldRelease);

    for (std::uint64_t k = 1; k <= whole.steps; ++k) {
        TempDir scratch;
        const auto root = freshInstall(scratch);
        const DriverRun killed = install(root, k, held);
        ASSERT_EQ(killed.exitCode, test::kDriverKilled) << "step " << k << "\n" << killed.output;
        ++tally.killPoints;
        recoverAndJudge(root, "failed install killed after step " + std::to_string(k));
    }
}

// A release large enough that the finish deletes its backups on all of its
// threads at once. The install is killed after each step of its finish
// (whatever the other threads were deleting then lands or not, as in a
// crash), and at random moments inside the finish, its own and that of the
// start-up recovery that finishes it again, so that kills fall in the
// middle of deletes too. Each must end in the new release.
//
// AW_FINISH_RANDOM_KILLS sets the number of random kills; AW_CRASH_SEED
// replays the random moments of an earlier run.
class LargeFinishCrash : public InstallCrash {
protected:
    LargeFinishCrash() : InstallCrash(test::crashLargeOldRelease(), test::crashLargeNewRelease()) {}

    static std::wstring delayed(std::uint64_t step, std::uint64_t delayUs)
    {
        return std::to_wstring(step) + L"+" + std::to_wstring(delayUs);
    }
};

TEST_F(LargeFinishCrash, FinishKilledAfterEveryStepAndAtRandomMoments)
{
    TempDir calibration;
    const DriverRun whole = install(freshInstall(calibration), 0);
    ASSERT_TRUE(aw::test::driverEndedIn(whole, UpdateState::GameUpdated)) << whole.output;
    // The finish: the record's rename, a delete for each action, the journal's delete.
    const std::uint64_t finishSteps = plan.actions.size() + 2;
    ASSERT_EQ(plan.actions.size(), 24u);
    ASSERT_GT(whole.steps, finishSteps);
    const std::uint64_t commit = whole.steps - finishSteps;

    for (std::uint64_t k = commit; k <= whole.steps; ++k) {
        TempDir scratch;
        const auto root = freshInstall(scratch);
        const DriverRun killed = install(root, k);
        ++tally.killPoints;
        ASSERT_EQ(killed.exitCode, test::kDriverKilled) << "step " << k << "\n" << killed.output;
        EXPECT_EQ(test::journalPresent(root, "committed"), k < whole.steps) << "step " << k;
        const std::string context = "large install killed after step " + std::to_string(k);
        EXPECT_EQ(recoverAndJudge(root, context), OnDisk::NewRelease) << context;
    }

    // How long each finish runs: the install's from its commit, the
    // recovery's from its first step, the record's rename.
    TempDir committed;
    const auto committedRoot = freshInstall(committed);
    ASSERT_EQ(install(committedRoot, commit).exitCode, test::kDriverKilled);
    TempDir timing;
    const DriverRun timedInstall = install(freshInstall(timing), delayed(commit, 60000000));
    ASSERT_TRUE(aw::test::driverEndedIn(timedInstall, UpdateState::GameUpdated)) << timedInstall.output;
    TempDir timingRecovery;
    test::copyTree(committedRoot, timingRecovery / L"install");
    const DriverRun timedRecovery = test::recoverInStartUpProcess(timingRecovery / L"install", 1, 60000000);
    ASSERT_TRUE(aw::test::driverEndedIn(timedRecovery, UpdateState::NotChecked)) << timedRecovery.output;
    ASSERT_GT(timedInstall.markedUs, 0u);
    ASSERT_GT(timedRecovery.markedUs, 0u);

    const unsigned long long wanted = test::environmentNumber("AW_FINISH_RANDOM_KILLS", 20);
    const unsigned long long seed = test::environmentNumber("AW_CRASH_SEED", std::random_device{}());
    std::printf("random kills inside the finish: %llu wanted, seed %llu (AW_CRASH_SEED replays it); the install's "
                "finish runs %llu us, the recovery's %llu us\n",
                wanted, seed, static_cast<unsigned long long>(timedInstall.markedUs),
                static_cast<unsigned long long>(timedRecovery.markedUs));
    std::mt19937_64 random(seed);
    unsigned long long kills = 0;
    for (unsigned long long run = 0; kills < wanted && run < 4 * wanted; ++run) {
        const bool inRecovery = run % 2 == 1;
        const std::uint64_t delayUs = std::uniform_int_distribution<std::uint64_t>(
            0, inRecovery ? timedRecovery.markedUs : timedInstall.markedUs)(random);
        const std::string context = std::string(inRecovery ? "recovery" : "install") + " of run " +
                                    std::to_string(run) + " killed " + std::to_string(delayUs) + " us into its finish";
        TempDir scratch;
        const auto root = scratch / L"install";
        DriverRun killed;
        if (inRecovery) {
            test::copyTree(committedRoot, root);
            killed = test::recoverInStartUpProcess(root, 1, delayUs);
        } else {
            test::copyTree(prepared.path(), root);
            killed = install(root, delayed(commit, delayUs));
        }
        if (!killed.endedByHarness && killed.exitCode != test::kDriverKilled) {
            // It finished first.
            EXPECT_TRUE(
                aw::test::driverEndedIn(killed, inRecovery ? UpdateState::NotChecked : UpdateState::GameUpdated))
                << context << "\n"
                << killed.output;
            EXPECT_EQ(test::releaseOnDisk(root, kOld, kNew), OnDisk::NewRelease) << context;
            continue;
        }
        ++kills;
        ++tally.randomKills;
        EXPECT_EQ(recoverAndJudge(root, context), OnDisk::NewRelease) << context;
        if (HasFailure()) {
            break;
        }
    }
    EXPECT_EQ(kills, wanted);
}

// The harness says why a child gave no exit code, rather than passing
// STILL_ACTIVE off as one.
TEST(RunCaptured, SaysWhyAChildGaveNoExitCode)
{
    TempDir dir;
    const aw::test::CapturedRun missing = aw::test::runCaptured(dir / L"missing.exe", L"", 5000);
    EXPECT_EQ(missing.exitCode, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_EQ(missing.notRun, "CreateProcessW failed, error 2");
    EXPECT_NE(missing.output.find("CreateProcessW failed, error 2"), std::string::npos) << missing.output;

    // The start-up recovery waits seconds for an install lock another
    // process holds; the harness gives it a fraction of that.
    aw::test::writeFile(dir / L"LauncherUpdate.ini", "old feed");
    const InstallLock lock = acquireInstallLock(test::native(dir), 0);
    ASSERT_TRUE(lock.held());
    const aw::test::CapturedRun waiting = aw::test::runCaptured(aw::test::binDir() / L"install_crash_driver.exe",
                                                                L"recover " + quoted(dir.path()) + L" 0", 1000);
    EXPECT_EQ(waiting.exitCode, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_EQ(waiting.notRun, "still running after 1000 ms, then killed") << waiting.output;
}

// What the kills of the migration came to, printed when the program ends.
struct MigrationTally {
    int killPoints = 0;
    int recoveries = 0;
    int migrated = 0;  // no old record left behind, none lost
    int notMigrated = 0;
    int oldRelease = 0;
    int newRelease = 0;
    int neither = 0;

    ~MigrationTally()
    {
        std::printf("[ crash tally ] legacy migration: kill points %d, recoveries %d; migrated with every record %d, "
                    "not %d; interrupted installs ended in the old release %d, the new one %d, neither %d\n",
                    killPoints, recoveries, migrated, notMigrated, oldRelease, newRelease, neither);
    }
} migrationTally;

// Where migration may put a record planted at `path`, in treeOf's spelling:
// an old folder's record in the state directory, or in its "previous-" copy
// when the state directory had nothing to recover from it; the old settings
// as "source.ini", or beside newer ones; the state directory's own record
// where it was, or in the folder that stepped aside for an old folder's
// interrupted install.
std::vector<std::string> placesOf(const std::string& path)
{
    const std::string legacy = ".ashgrove-update/";
    if (path.rfind(legacy, 0) == 0) {
        const std::string name = path.substr(legacy.size());
        return {test::inState(name), test::inState("previous-<suffix>/" + name)};
    }
    if (path == "LauncherUpdate.ini") {
        return {test::inState("source.ini"), test::inState("previous-source-<suffix>.ini")};
    }
    const std::string name = path.substr(std::string(test::kStateDir).size());
    return {path, "AshgroveWarden/.launcher-state-<suffix>/" + name};
}

class MigrationCrash : public InstallCrash {
protected:
    // The state directories that stepped aside for an old folder's unfinished install.
    static std::vector<std::filesystem::path> asideFolders(const std::filesystem::path& root)
    {
        std::vector<std::filesystem::path> found;
        if (std::filesystem::exists(root / L"AshgroveWarden")) {
            for (const auto& entry : std::filesystem::directory_iterator(root / L"AshgroveWarden")) {
                if (entry.path().filename().wstring().rfind(L".launcher-state-", 0) == 0) {
                    found.push_back(entry.path());
                }
            }
        }
        return found;
    }

    // An install of the old release killed where it left `journal`, its
    // state directory then renamed to the old launcher's folder: an
    // unfinished install an older launcher left behind.
    void plantInterruptedInstall(const std::filesystem::path& root, const char* journal)
    {
        if (installSteps == 0) {
            TempDir calibration;
            installSteps = install(freshInstall(calibration), 0).steps;
            ASSERT_GT(installSteps, 20u);
        }
        // Halfway through the moves the journal is still active; close to
        // the end the commit has been written.
        const bool committed = std::string(journal) == "committed";
        for (std::uint64_t n = 0; n <= installSteps / 2; ++n) {
            const std::uint64_t k = committed ? installSteps - n : installSteps / 2 + n;
            std::filesystem::remove_all(root);
            test::copyTree(prepared.path(), root);
            const DriverRun killed = install(root, k);
            ASSERT_EQ(killed.exitCode, test::kDriverKilled) << "step " << k << "\n" << killed.output;
            if (test::journalPresent(root, journal)) {
                std::filesystem::rename(test::stateDir(root), root / L".ashgrove-update");
                return;
            }
        }
        FAIL() << "no kill left the journal \"" << journal << "\"";
    }

    // Kills the start-up recovery of `layoutRoot` after each of its steps; a
    // fresh process then recovers, and the folder must end as an
    // uninterrupted recovery leaves it, with every record kept.
    void killAfterEveryStep(const std::string& layout, const std::filesystem::path& layoutRoot,
                            const test::Tree& records, bool interruptedInstall)
    {
        TempDir calibration;
        const auto calibrated = test::freshCopy(layoutRoot, calibration);
        const DriverRun whole = test::recoverInStartUpProcess(calibrated);
        ASSERT_EQ(whole.exitCode, 0u) << layout << "\n" << whole.output;
        ASSERT_TRUE(aw::test::driverEndedIn(whole, UpdateState::NotChecked)) << layout << ": " << whole.message;
        ASSERT_GT(whole.steps, 0u) << layout;
        const test::Tree end = test::treeOf(calibrated);
        judge(calibrated, records, interruptedInstall, layout + ", not killed");

        // Each folder move must be a step of its own: some kill then stops
        // right after the old folder's move, before the settings follow, and
        // right between the two moves that swap an old folder's unfinished
        // install with the state directory.
        const bool settingsPlanted = records.count("LauncherUpdate.ini") != 0;
        bool killedRightAfterTheOldFolder = false;
        bool killedBetweenTheSwapMoves = false;
        for (std::uint64_t k = 1; k <= whole.steps; ++k) {
            const std::string context = layout + ", killed after step " + std::to_string(k);
            TempDir scratch;
            const auto root = test::freshCopy(layoutRoot, scratch);
            const DriverRun killed = test::recoverInStartUpProcess(root, k);
            ++migrationTally.killPoints;
            ASSERT_EQ(killed.exitCode, test::kDriverKilled) << context << "\n" << killed.output;
            const bool oldFolder = std::filesystem::exists(root / L".ashgrove-update");
            killedRightAfterTheOldFolder =
                killedRightAfterTheOldFolder ||
                (!oldFolder && settingsPlanted == std::filesystem::exists(root / L"LauncherUpdate.ini"));
            killedBetweenTheSwapMoves = killedBetweenTheSwapMoves || (oldFolder && !asideFolders(root).empty() &&
                                                                      !std::filesystem::exists(test::stateDir(root)));
            const DriverRun recovery = test::recoverInStartUpProcess(root);
            ++migrationTally.recoveries;
            EXPECT_EQ(recovery.exitCode, 0u) << context << "\n" << recovery.output;
            EXPECT_TRUE(aw::test::driverEndedIn(recovery, UpdateState::NotChecked))
                << context << ": " << recovery.message;
            const test::Tree after = test::treeOf(root);
            EXPECT_TRUE(after == end) << context << ", against an uninterrupted recovery:\n"
                                      << test::treeDifference(after, end);
            judge(root, records, interruptedInstall, context);
        }
        EXPECT_TRUE(killedRightAfterTheOldFolder) << layout;
        EXPECT_EQ(killedBetweenTheSwapMoves, interruptedInstall) << layout;
    }

    // Counts a recovered folder and fails the test when an old record is
    // left or lost, or an interrupted install ended in neither release.
    void judge(const std::filesystem::path& root, const test::Tree& records, bool interruptedInstall,
               const std::string& context) const
    {
        const std::wstring native = root.wstring();
        bool migrated = true;
        if (legacyStatePresent(native) || transactionPending(native)) {
            migrated = false;
            ADD_FAILURE() << context << ": old records or a journal left";
        }
        const test::Tree after = test::treeOf(root);
        for (const auto& [path, content] : records) {
            bool kept = false;
            for (const std::string& place : placesOf(path)) {
                const auto found = after.find(place);
                kept = kept || (found != after.end() && found->second == content);
            }
            if (!kept) {
                migrated = false;
                ADD_FAILURE() << context << ": the record " << path << " is lost";
            }
        }
        ++(migrated ? migrationTally.migrated : migrationTally.notMigrated);
        if (!interruptedInstall) {
            return;
        }
        // Its records checked, the folder that stepped aside is no part of
        // either release.
        for (const auto& aside : asideFolders(root)) {
            std::filesystem::remove_all(aside);
        }
        switch (test::releaseOnDisk(root, kOld, kNew)) {
        case OnDisk::OldRelease:
            ++migrationTally.oldRelease;
            break;
        case OnDisk::NewRelease:
            ++migrationTally.newRelease;
            break;
        case OnDisk::Neither:
            ++migrationTally.neither;
            ADD_FAILURE() << context << ": neither release";
            break;
        }
    }

    std::uint64_t installSteps = 0;
};

TEST_F(MigrationCrash, StartUpRecoveryKilledAfterEveryMigrationStep)
{
    struct Layout {
        const char* name;
        test::Tree records;
        const char* interruptedInstall;  // the journal an older launcher left, or none
    };
    const Layout layouts[] = {
        {"an old folder alone", {{".ashgrove-update/installed.manifest", "m1"}}, nullptr},
        {"an old folder and old settings, no state directory",
         {{".ashgrove-update/installed.manifest", "m1"},
          {".ashgrove-update/parts/0.part", "p0"},
          {"LauncherUpdate.ini", "old feed"}},
         nullptr},
        {"an old folder without an interrupted install, old settings beside newer ones",
         {{".ashgrove-update/installed.manifest", "m1"},
          {".ashgrove-update/parts/0.part", "p0"},
          {test::inState("installed.manifest"), "m2"},
          {test::inState("source.ini"), "new feed"},
          {"LauncherUpdate.ini", "old feed"}},
         nullptr},
        {"an old folder's unfinished install and a clean state directory",
         {{test::inState("source.ini"), "new feed"}, {"LauncherUpdate.ini", "old feed"}},
         "active"},
        {"an old folder's committed install and a clean state directory",
         {{test::inState("source.ini"), "new feed"}, {"LauncherUpdate.ini", "old feed"}},
         "committed"},
    };
    for (const Layout& layout : layouts) {
        TempDir planted;
        const auto root = planted / L"install";
        if (layout.interruptedInstall != nullptr) {
            plantInterruptedInstall(root, layout.interruptedInstall);
            ASSERT_FALSE(HasFatalFailure()) << layout.name;
        }
        std::filesystem::create_directories(root);
        test::writeTree(root, layout.records);
        killAfterEveryStep(layout.name, root, layout.records, layout.interruptedInstall != nullptr);
        if (HasFatalFailure()) {
            return;
        }
    }
}

}  // namespace
}  // namespace aw::update
