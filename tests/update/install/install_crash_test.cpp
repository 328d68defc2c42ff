// The transaction under crashes, without a feed: the install phase of an
// update with additions, replacements and deletions in nested folders is
// killed right after each of its durable file steps; the undo and the finish
// that recover it are killed after each of theirs; and so is the undo that a
// failed move starts. A fresh process then recovers, and the folder must hold
// exactly the old release or exactly the new one.
#include "support/crash_suite.h"
#include "support/engine_test_helpers.h"
#include "support/temp_dir.h"
#include "update/core/install_lock.h"
#include "update/install/transaction_journal.h"

#include <gtest/gtest.h>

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
        std::wstring arguments = L"files " + quoted(root) + L" " + quoted(planFile) + L" " + std::to_wstring(killAfter);
        if (*held != L'\0') {
            arguments += L" " + quoted(held);
        }
        return runDriver(arguments);
    }

    // Recovers in a fresh process and judges the folder. After an undo every
    // download must be back under its staged name, so that the next install
    // fetches nothing.
    void recoverAndJudge(const std::filesystem::path& root, const std::string& context) const
    {
        const DriverRun recovery = test::recoverInStartUpProcess(root);
        ++tally.recoveries;
        EXPECT_EQ(recovery.exitCode, 0u) << context << "\n" << recovery.output;
        EXPECT_EQ(recovery.state, NotChecked) << context << ": " << recovery.message;
        if (tally.judge(root, kOld, kNew, context) != OnDisk::OldRelease) {
            return;
        }
        for (const PlanAction& action : plan.actions) {
            if (action.op != kDeleteFile) {
                const auto part =
                    root / (std::string(test::kStateDir) + "parts/" + std::to_string(action.fileIndex) + ".part");
                EXPECT_EQ(aw::test::readFile(part), kNew.files.at(action.path)) << context << ": " << action.path;
            }
        }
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
    ASSERT_EQ(whole.state, GameUpdated) << whole.output;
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
    ASSERT_EQ(whole.state, Failed) << whole.output;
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

}  // namespace
}  // namespace aw::update
