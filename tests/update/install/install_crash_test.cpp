// The transaction under crashes: an install of a release with additions,
// replacements and deletions in nested folders is killed right after each of
// its durable file steps, and so are the undo and the finish that recover
// it; a fresh process then recovers, and the folder must hold exactly the
// old release or exactly the new one.
#include "crash_driver.h"
#include "install_fixture.h"
#include "support/temp_dir.h"
#include "update/install/transaction_journal.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace LauncherUpdate {
namespace {

using aw::test::TempDir;
using test::DriverRun;
using test::OnDisk;
using test::quoted;
using test::Release;
using test::runDriver;

// Release 1 and release 2: "R" for the game executable and a pak, "A" into
// new nested folders and the root, "D" of files in nested folders.
const Release kOld = test::makeRelease(1, "1.0.0",
                                       {{"AshgroveWarden/Content/Paks/base.pak", "base 1"},
                                        {"AshgroveWarden/Content/Movies/Intro/intro.mp4", "intro"},
                                        {"Engine/Binaries/Win64/engine.dll", "engine"},
                                        {"Engine/Content/Old/Legacy/a.bin", "legacy"}});
const Release kNew = test::makeRelease(2, "2.0.0",
                                       {{"AshgroveWarden.exe", "game 2"},
                                        {"AshgroveWarden/Content/Paks/base.pak", "base 2"},
                                        {"AshgroveWarden/Content/Paks/Extra/Deep/patch.pak", "patch"},
                                        {"Engine/Binaries/Win64/engine.dll", "engine"},
                                        {"Engine/Content/New/X/y.bin", "y"},
                                        {"Notices.txt", "notices"}});

// What every crash test counts, printed at the end of the program.
struct Tally {
    int killPoints = 0;
    int recoveries = 0;
    int oldRelease = 0;
    int newRelease = 0;
    int neither = 0;
    ~Tally()
    {
        std::printf("[ crash tally ] kill points %d, recoveries %d, ended old %d, new %d, neither %d\n", killPoints,
                    recoveries, oldRelease, newRelease, neither);
    }
};
Tally tally;

class InstallCrash : public ::testing::Test {
protected:
    void SetUp() override
    {
        plan = test::planBetween(kOld, kNew);
        test::plantInstall(prepared.path(), kOld);
        test::stageDownloads(prepared.path(), kNew, plan);
        aw::test::writeFile(planFile, writeJournal(plan));
    }

    // A copy of the prepared install in a fresh folder of its own.
    std::filesystem::path freshInstall(TempDir& scratch) const
    {
        const auto root = scratch / L"install";
        test::copyTree(prepared.path(), root);
        return root;
    }

    DriverRun install(const std::filesystem::path& root, std::uint64_t killAfter, const wchar_t* held = L"") const
    {
        std::wstring arguments = L"files " + quoted(root) + L" " + quoted(planFile) + L" " + std::to_wstring(killAfter);
        if (*held != L'\0') {
            arguments += L" " + quoted(held);
        }
        return runDriver(arguments);
    }

    // Recovers in a fresh process and judges the folder. After an undo the
    // downloads must all be back, so the next install fetches nothing.
    void recoverAndJudge(const std::filesystem::path& root, const std::string& context) const
    {
        const DriverRun recovery = test::recoverInStartUpProcess(root);
        ++tally.recoveries;
        EXPECT_EQ(recovery.exitCode, 0u) << context;
        EXPECT_EQ(recovery.state, 0) << context << ": " << recovery.message;
        switch (test::releaseOnDisk(root, kOld, kNew)) {
        case OnDisk::OldRelease:
            ++tally.oldRelease;
            for (const PlanAction& action : plan.actions) {
                if (action.op != kDeleteFile) {
                    const auto part = root / (std::string(test::kStateDir) + "parts/" +
                                              std::to_string(action.fileIndex) + ".part");
                    EXPECT_EQ(aw::test::readFile(part), kNew.files.at(action.path)) << context << ": " << action.path;
                }
            }
            break;
        case OnDisk::NewRelease:
            ++tally.newRelease;
            break;
        case OnDisk::Neither:
            ++tally.neither;
            ADD_FAILURE() << context << ": neither release\n"
                          << test::treeDifference(test::gameTreeOf(root), test::expectedGameTree(kOld));
            break;
        }
    }

    TempDir prepared;
    TempDir files;
    std::filesystem::path planFile = files / L"plan";
    UpdatePlan plan;
};

TEST_F(InstallCrash, InstallKilledAfterEveryStep)
{
    TempDir calibration;
    const DriverRun whole = install(freshInstall(calibration), 0);
    ASSERT_EQ(whole.state, 7) << whole.output;
    ASSERT_GT(whole.steps, 20u);

    for (std::uint64_t k = 1; k <= whole.steps; ++k) {
        TempDir scratch;
        const auto root = freshInstall(scratch);
        const DriverRun killed = install(root, k);
        ++tally.killPoints;
        ASSERT_EQ(killed.exitCode, test::kDriverKilled) << "step " << k << "\n" << killed.output;
        recoverAndJudge(root, "install killed after step " + std::to_string(k));
    }
}

// Every interrupted state an install can leave is recovered by an undo or a
// finish that is itself killed after each of its steps, then recovered again.
TEST_F(InstallCrash, RecoveryKilledAfterEveryStep)
{
    TempDir calibration;
    const std::uint64_t installSteps = install(freshInstall(calibration), 0).steps;
    for (std::uint64_t k = 1; k <= installSteps; ++k) {
        TempDir interrupted;
        const auto killedRoot = freshInstall(interrupted);
        ASSERT_EQ(install(killedRoot, k).exitCode, test::kDriverKilled);
        const auto state = killedRoot / test::kStateDir;
        if (!std::filesystem::exists(state / "active") && !std::filesystem::exists(state / "committed")) {
            continue;
        }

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
            ASSERT_EQ(killed.exitCode, test::kDriverKilled) << "install step " << k << ", recovery step " << j;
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
    ASSERT_EQ(whole.state, 9) << whole.output;
    EXPECT_EQ(whole.message, "无法替换游戏文件（32）");
    EXPECT_EQ(test::releaseOnDisk(calibrationRoot, kOld, kNew), OnDisk::OldRelease);

    for (std::uint64_t k = 1; k <= whole.steps; ++k) {
        TempDir scratch;
        const auto root = freshInstall(scratch);
        ASSERT_EQ(install(root, k, held).exitCode, test::kDriverKilled) << "step " << k;
        ++tally.killPoints;
        recoverAndJudge(root, "failed install killed after step " + std::to_string(k));
    }
}

}  // namespace
}  // namespace LauncherUpdate
