// The update panel in the real window against the nginx feed: the check its
// opening starts trusts what an earlier check verified, and still finds,
// fetches and repairs a file that changed since.
#include "shell/control_commands.h"
#include "support/engine_test_helpers.h"
#include "support/feed_server.h"
#include "support/file_event_watch.h"
#include "support/file_seams.h"
#include "support/install_fixture.h"
#include "support/message_pump.h"
#include "support/test_releases.h"
#include "update/core/durable_steps.h"
#include "update/core/file_identity.h"
#include "update/core/file_operations.h"
#include "window_fixture.h"

#include <gtest/gtest.h>

#include <windows.h>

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
        if (state_->panel == Update) {
            click(ClosePanelButton);
        }
        click(UpdateButton);
        EXPECT_EQ(state_->panel, Update);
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
    ASSERT_EQ(openPanelAndWait(), UpToDate) << test::utf8(state_->updateSnapshot.message);

    test::FileReadCount reads;
    {
        ScopedDurableStepWatcher watch(reads);
        EXPECT_EQ(openPanelAndWait(), UpToDate);
    }
    EXPECT_EQ(reads.bytesReadOf(test::fileIdsUnder(install_.path())), 0u);

    // One byte in the middle of the large pack, its size unchanged.
    const std::filesystem::path pak = install_ / L"AshgroveWarden\\Content\\Paks\\base.pak";
    std::string changed = test::readFile(pak);
    changed[35000] = 'X';
    test::writeFile(pak, changed);
    feed_.filesFetchedSince(seenRequests_);

    ASSERT_EQ(openPanelAndWait(), UpdateAvailable);
    EXPECT_EQ(state_->updateSnapshot.fileCount, 1u);
    EXPECT_EQ(state_->updateSnapshot.bytesTotal, 70000u);
    click(UpdateActionButton);
    ASSERT_TRUE(pumpUntil([&] { return !isBusy(state_->updateSnapshot.state); }, 60000));
    EXPECT_EQ(state_->updateSnapshot.state, GameUpdated) << test::utf8(state_->updateSnapshot.message);
    EXPECT_EQ(feed_.filesFetchedSince(seenRequests_),
              std::vector<std::string>{test::sha256Hex(kRelease.files.at("AshgroveWarden/Content/Paks/base.pak"))});
    // The release on both sides: any finished state but "neither" is it.
    EXPECT_NE(test::releaseOnDisk(install_.path(), release_, release_), test::OnDisk::Neither)
        << test::treeDifference(test::gameTreeOf(install_.path()), test::expectedGameTree(release_));
}

}  // namespace
}  // namespace aw
