// The update panel in the real window against the nginx feed: the check its
// opening starts trusts what an earlier check verified, and still finds,
// fetches and repairs a file that changed since.
#include "common/support_log.h"
#include "common/unique_resource.h"
#include "shell/control_commands.h"
#include "support/engine_test_helpers.h"
#include "support/feed_server.h"
#include "support/file_event_watch.h"
#include "support/file_seams.h"
#include "support/install_fixture.h"
#include "support/job_outcome.h"
#include "support/message_pump.h"
#include "support/support_log_files.h"
#include "support/test_releases.h"
#include "update/core/durable_steps.h"
#include "update/core/file_identity.h"
#include "update/core/file_operations.h"
#include "window_fixture.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace aw {
namespace {

using namespace aw::update;
using aw::test::pumpUntil;

const test::Release kRelease = test::makeRelease(3, "3.0.0",
                                                 {{"AshgroveWarden/Content/Paks/base.pak", std::string(70000, 'b')},
                                                  {"AshgroveWarden/Content/Paks/extra.pak", std::string(5000, 'e')},
                                                  {"Engine/Content/p.bin", "p 3"}});

class UpdatePanelTest : public test::WindowTest {
protected:
    void SetUp() override
    {
        test::WindowTest::SetUp();
        test::plantInstall(install_.path(), kRelease);
        release_ = test::publishRelease(feed_.folder(), kRelease);
        test::writeFeedSettings(install_.path(), feed_.url(), test::sharedReleaseKey().publicKeyHex);
        state_->installDir = install_.path().wstring() + L"\\";
        state_->updateController.installRoot = normalizeInstallRoot(state_->installDir);
    }

    // Opens the panel, which checks, and waits for the check's end.
    UpdateState openPanelAndWait()
    {
        if (state_->panel == Panel::Update) {
            click(ClosePanelButton);
        }
        click(UpdateButton);
        EXPECT_EQ(state_->panel, Panel::Update);
        EXPECT_TRUE(pumpUntil([&] { return !isBusy(state_->updateSnapshot.state); }, 30000));
        return state_->updateSnapshot.state;
    }

    test::TempDir install_;
    test::ServedFeed feed_;
    test::Release release_;
    std::size_t seenRequests_ = 0;
};

TEST_F(UpdatePanelTest, ASecondOpeningReadsNoGameFileAndAChangedByteIsFetchedAlone)
{
    // Old enough that a later write shows in their times.
    ::Sleep(static_cast<DWORD>(kRacyWindow / 10000) + 30);
    ASSERT_EQ(openPanelAndWait(), UpdateState::UpToDate) << test::utf8(aw::test::messageOf(state_->updateSnapshot));

    test::FileReadCount reads;
    {
        ScopedDurableStepWatcher watch(reads);
        EXPECT_EQ(openPanelAndWait(), UpdateState::UpToDate);
    }
    EXPECT_EQ(reads.bytesReadOf(test::fileIdsUnder(install_.path())), 0u);

    // One byte in the middle of the large pack, its size unchanged.
    const std::filesystem::path pak = install_ / L"AshgroveWarden\\Content\\Paks\\base.pak";
    std::string changed = test::readFile(pak);
    changed[35000] = 'X';
    test::writeFile(pak, changed);
    feed_.filesFetchedSince(seenRequests_);

    ASSERT_EQ(openPanelAndWait(), UpdateState::UpdateAvailable);
    EXPECT_EQ(state_->updateSnapshot.fileCount, 1u);
    EXPECT_EQ(state_->updateSnapshot.bytesTotal, 70000u);
    click(UpdateActionButton);
    ASSERT_TRUE(pumpUntil([&] { return !isBusy(state_->updateSnapshot.state); }, 60000));
    EXPECT_TRUE(aw::test::snapshotIs(state_->updateSnapshot, UpdateState::GameUpdated))
        << test::utf8(aw::test::messageOf(state_->updateSnapshot));
    EXPECT_EQ(feed_.filesFetchedSince(seenRequests_),
              std::vector<std::string>{test::sha256Hex(kRelease.files.at("AshgroveWarden/Content/Paks/base.pak"))});
    // The release on both sides: any finished state but "neither" is it.
    EXPECT_NE(test::releaseOnDisk(install_.path(), release_, release_), test::OnDisk::Neither)
        << test::treeDifference(test::gameTreeOf(install_.path()), test::expectedGameTree(release_));
}

// The window's thread never waits on the log: with a writer that never
// gets its lines to the disk, a whole check and install through the panel
// handle every message as quickly as a paint takes, and end as they would.
TEST_F(UpdatePanelTest, AStalledLogHoldsNoMessageOfTheWindow)
{
    const std::filesystem::path pak = install_ / L"AshgroveWarden\\Content\\Paks\\base.pak";
    std::string changed = test::readFile(pak);
    changed[100] = 'X';
    test::writeFile(pak, changed);

    aw::UniqueHandle release(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const std::filesystem::path folder = test::freshSupportLogFolder("stalled-window");
    SupportLogOptions options = test::supportLogOptions(folder, LogWriting::Queued);
    options.beforeWrite = [&release] { ::WaitForSingleObject(release.get(), INFINITE); };
    double longestMs = 0;
    UpdateState checked = UpdateState::NotChecked;
    UpdateState installed = UpdateState::NotChecked;
    {
        SupportLogSession log(std::move(options));
        click(UpdateButton);
        pumpUntil([&] { return !isBusy(state_->updateSnapshot.state); }, 30000, &longestMs);
        checked = state_->updateSnapshot.state;
        if (checked == UpdateState::UpdateAvailable) {
            click(UpdateActionButton);
            pumpUntil([&] { return !isBusy(state_->updateSnapshot.state); }, 60000, &longestMs);
            installed = state_->updateSnapshot.state;
        }
        EXPECT_EQ(log.counts().written, 0u);
        ::SetEvent(release.get());
    }
    // What waited in the queue reached the file once the disk answered.
    const std::vector<std::string> lines = test::supportLogLines(folder);
    EXPECT_EQ(test::missingEvents(lines, {{"job.start", {"kind=check"}},
                                          {"job.end", {"state=update-available"}},
                                          {"job.start", {"kind=install"}},
                                          {"job.end", {"state=game-updated"}}}),
              std::vector<std::string>{});
    EXPECT_EQ(checked, UpdateState::UpdateAvailable);
    EXPECT_EQ(installed, UpdateState::GameUpdated) << test::utf8(aw::test::messageOf(state_->updateSnapshot));
    std::printf("longest message of the window with the log stalled: %.2f ms\n", longestMs);
    // A frame of the panel costs tens of milliseconds under Wine; a wait on
    // the stalled log would be endless.
    EXPECT_LT(longestMs, 2000.0);
}

}  // namespace
}  // namespace aw
