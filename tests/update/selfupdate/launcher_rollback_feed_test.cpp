// A launcher update that was rolled back, seen from the feed: the check, the
// install and the swap run for real against an HTTPS feed, and nginx's
// access log shows what the second install fetched.
#include "support/engine_test_helpers.h"
#include "support/feed_server.h"
#include "support/install_fixture.h"
#include "support/job_outcome.h"
#include "support/test_paths.h"
#include "update/core/state_directory.h"
#include "update/engine/update_controller.h"
#include "update/install/update_plan.h"
#include "update/selfupdate/launcher_release.h"
#include "update/selfupdate/replacement_worker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace aw::update {
namespace {

namespace fs = std::filesystem;
using aw::test::readFile;

class RolledBackLauncher : public ::testing::Test {
protected:
    void SetUp() override
    {
        controller.installRoot = test::native(dir);
        test::writeFeedSettings(dir.path(), feed.url(), aw::test::sharedReleaseKey().publicKeyHex);
    }

    UpdateSnapshot run(void (UpdateController::*start)())
    {
        (controller.*start)();
        test::waitForRest(controller, 60000);
        return controller.snapshot();
    }

    // The files/ requests nginx logged since the last call.
    std::vector<std::string> fetchedFiles() { return feed.filesFetchedSince(seenRequests); }

    fs::path state(const wchar_t* name) const { return test::stateDir(dir.path()) / name; }

    aw::test::TempDir dir;
    aw::test::ServedFeed feed;
    UpdateController controller;
    std::size_t seenRequests = 0;
};

TEST_F(RolledBackLauncher, IsOfferedAgainAndItsStagedFileIsReusedWithoutADownload)
{
    const test::Release game = test::makeRelease(1, "1.0.0", {{"AshgroveWarden/Content/Paks/base.pak", "base 1"}});
    test::plantInstall(dir.path(), game);
    test::publishRelease(feed.folder(), game);
    // A new launcher that ends before it opens a window: the swap rolls back.
    const std::string newLauncher = readFile(aw::test::binDir().parent_path() / L"fakes" / L"fake_probe.exe");
    aw::test::publishLauncher(feed.folder(), aw::test::sharedReleaseKey(), kBuiltInLauncherRelease + 1, "1.0.2",
                              newLauncher);
    const std::string launcherDigest = aw::test::sha256Hex(newLauncher);

    const UpdateSnapshot offered = run(&UpdateController::startCheck);
    ASSERT_TRUE(aw::test::snapshotIs(offered, UpdateState::UpdateAvailable));
    ASSERT_TRUE(offered.launcherUpdateIncluded);
    const UpdateSnapshot staged = run(&UpdateController::startInstall);
    ASSERT_TRUE(aw::test::snapshotIs(staged, UpdateState::LauncherRestartPending));
    EXPECT_EQ(fetchedFiles(), std::vector<std::string>{launcherDigest});

    ASSERT_EQ(swapLauncherExecutable(controller.installRoot), SwapOutcome::RolledBack);
    EXPECT_EQ(readFile(dir / test::kLauncherName), test::installedLauncherBytes());
    ASSERT_TRUE(fs::exists(state(kLauncherStagingFile))) << "the rollback did not stage the new launcher again";
    const fs::file_time_type stagedAt = fs::last_write_time(state(kLauncherStagingFile));

    // The old launcher counts again, so the check offers the new one once more.
    const UpdateSnapshot again = run(&UpdateController::startCheck);
    ASSERT_TRUE(aw::test::snapshotIs(again, UpdateState::UpdateAvailable));
    EXPECT_TRUE(again.launcherUpdateIncluded);
    EXPECT_EQ(again.fileCount, 1u);
    EXPECT_EQ(again.launcherVersion, kBuiltInLauncherVersion);
    EXPECT_EQ(again.latestLauncherVersion, L"1.0.2");

    // The same candidate: "launcher.part" is kept and found complete by its
    // hash alone; nothing is asked of the feed's files.
    const UpdateSnapshot reinstalled = run(&UpdateController::startInstall);
    EXPECT_TRUE(aw::test::snapshotIs(reinstalled, UpdateState::LauncherRestartPending));
    EXPECT_EQ(reinstalled.bytesDone, newLauncher.size());
    EXPECT_TRUE(fetchedFiles().empty());
    EXPECT_EQ(readFile(state(kLauncherStagingFile)), newLauncher);
    EXPECT_EQ(fs::last_write_time(state(kLauncherStagingFile)), stagedAt);
    EXPECT_EQ(readFile(dir / test::kLauncherName), test::installedLauncherBytes());
}

}  // namespace
}  // namespace aw::update
