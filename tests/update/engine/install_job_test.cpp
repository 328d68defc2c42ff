// The install through the controller, as the update panel drives it: a check
// against a real HTTPS feed, then the install job downloading, verifying and
// moving files. nginx's access log shows what was fetched.
#include "support/child_process.h"
#include "support/engine_test_helpers.h"
#include "support/feed_server.h"
#include "support/file_event_watch.h"
#include "support/file_seams.h"
#include "support/install_fixture.h"
#include "support/job_outcome.h"
#include "support/stand_in_game.h"
#include "support/test_releases.h"
#include "update/core/durable_steps.h"
#include "update/core/file_identity.h"
#include "update/core/state_directory.h"
#include "update/engine/update_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

namespace aw::update {
namespace {

using aw::test::ServedFeed;
using aw::test::TempDir;
using test::native;
using test::OnDisk;
using test::Release;
using test::Tree;

// Against kNew this release differs by two replaced files, one removed and one added. That makes
// four changes and three downloads of 6, 5 and 3 bytes, and the counts expected further down are
// worked out from those numbers.
const Release kOld = test::makeRelease(1, "1.0.0",
                                       {{"AshgroveWarden/Content/Paks/base.pak", "base 1"},
                                        {"Engine/Content/Old/gone.bin", "gone"},
                                        {"Engine/Content/p.bin", "p 1"}});
// The added file sits two folders below anything kOld has, so the install has to create New and
// New/Deep before it can move the file in.
const Release kNew = test::makeRelease(2, "2.0.0",
                                       {{"AshgroveWarden/Content/Paks/base.pak", "base 2"},
                                        {"Engine/Content/New/Deep/added.bin", "added"},
                                        {"Engine/Content/p.bin", "p 2"}});

// Members are public because expectEveryFileFlushedBeforeItCounts, a free function, drives the
// fixture from outside the class.
class InstallJob : public ::testing::Test {
public:
    void SetUp() override
    {
        // Install root and feed settings are in place before a test body runs, since a check needs
        // both. The key written is the public half of the key the feed's manifests are signed
        // with.
        controller.installRoot = native(dir);
        test::writeFeedSettings(dir.path(), feed.url(), aw::test::sharedReleaseKey().publicKeyHex);
    }

    // Release `installed` on disk, `latest` on the feed.
    void serve(const Release& installed, const Release& latest)
    {
        oldRelease = installed;
        test::plantInstall(dir.path(), installed);
        // The published release is kept from the return value rather than from `latest`, so later
        // comparisons use what the feed really serves.
        newRelease = test::publishRelease(feed.folder(), latest);
    }

    // Starts a job through a pointer to member and blocks until the controller rests or a minute
    // has passed. The wait's own result is dropped, so a job that hangs shows up as an unexpected
    // state in the returned snapshot.
    UpdateSnapshot run(void (UpdateController::*start)())
    {
        (controller.*start)();
        test::waitForRest(controller, 60000);
        return controller.snapshot();
    }
    UpdateSnapshot check() { return run(&UpdateController::startCheck); }
    UpdateSnapshot install() { return run(&UpdateController::startInstall); }

    // The files/ requests nginx logged since the last call.
    std::vector<std::string> fetchedFiles() { return feed.filesFetchedSince(seenRequests); }

    // Judges the disk against the two releases serve() remembered. A test that changes an
    // installed file after serve() has to change oldRelease too, or the comparison uses stale
    // contents.
    OnDisk onDisk() const { return test::releaseOnDisk(dir.path(), oldRelease, newRelease); }

    TempDir dir;
    ServedFeed feed;
    // Declared after the folder and the feed, so it is destroyed before them and its install root
    // and server folder outlive it.
    UpdateController controller;
    Release oldRelease;
    Release newRelease;
    // Position in nginx's log up to which requests were already reported. It moves on with each
    // fetchedFiles() call, which is why a second call with no new download returns nothing.
    std::size_t seenRequests = 0;
};

TEST_F(InstallJob, DownloadsAndInstallsTheNewReleaseThenTheCheckFindsNothing)
{
    serve(kOld, kNew);
    ASSERT_TRUE(aw::test::snapshotIs(check(), UpdateState::UpdateAvailable));
    const UpdateSnapshot done = install();
    EXPECT_TRUE(aw::test::snapshotIs(done, UpdateState::GameUpdated));
    EXPECT_EQ(done.installedVersion, L"2.0.0");
    EXPECT_EQ(done.fileCount, 4u);
    EXPECT_EQ(done.bytesTotal, 6u + 5u + 3u);
    EXPECT_EQ(done.bytesDone, done.bytesTotal);
    EXPECT_FALSE(done.launcherUpdateIncluded);
    EXPECT_EQ(onDisk(), OnDisk::NewRelease)
        << test::treeDifference(test::gameTreeOf(dir.path()), test::expectedGameTree(newRelease));
    EXPECT_EQ(fetchedFiles().size(), 3u);

    EXPECT_TRUE(aw::test::snapshotIs(check(), UpdateState::UpToDate));
    EXPECT_TRUE(fetchedFiles().empty());
}

// A release that changes 8 KiB inside one pack, moves another to a new
// path and adds a third: the first two are built from the old packs'
// chunks, the third comes whole, and the panel is told as much before the
// bytes come.
TEST_F(InstallJob, BuildsChangedAndMovedPacksFromTheOldOnesAndFetchesOnlyTheRest)
{
    const std::string base = aw::test::packBytes(4u << 20, 51);
    const std::string movies = aw::test::packBytes(2u << 20, 52);
    std::string patched = base;
    patched.replace(3000000, 8192, aw::test::packBytes(8192, 53));
    const std::string added = aw::test::packBytes(1u << 20, 54);
    serve(test::makeRelease(
              1, "1.0.0",
              {{"AshgroveWarden/Content/Paks/base.pak", base}, {"AshgroveWarden/Content/Movies/intro.pak", movies}}),
          test::makeRelease(2, "2.0.0",
                            {{"AshgroveWarden/Content/Paks/base.pak", patched},
                             {"AshgroveWarden/Content/Movies/Intro/intro.pak", movies},
                             {"AshgroveWarden/Content/Paks/added.pak", added}}));
    ASSERT_TRUE(aw::test::snapshotIs(check(), UpdateState::UpdateAvailable));
    fetchedFiles();
    std::uint64_t mostKnownToFetch = 0;
    controller.startInstall();
    while (isBusy(controller.snapshot().state)) {
        const UpdateSnapshot now = controller.snapshot();
        if (now.fetchKnown) {
            mostKnownToFetch = std::max(mostKnownToFetch, now.bytesToFetch);
        }
        ::Sleep(1);
    }
    const UpdateSnapshot done = controller.snapshot();
    EXPECT_TRUE(aw::test::snapshotIs(done, UpdateState::GameUpdated));
    EXPECT_EQ(onDisk(), OnDisk::NewRelease)
        << test::treeDifference(test::gameTreeOf(dir.path()), test::expectedGameTree(newRelease));
    EXPECT_EQ(done.bytesDone, done.bytesTotal);

    std::map<std::string, std::uint64_t> served;
    for (const aw::test::ServedRequest& request : feed.requests()) {
        const std::size_t at = request.path.find("/files/");
        if (at != std::string::npos && (request.status == 200 || request.status == 206)) {
            served[request.path.substr(at + 7, 64)] += request.bytesSent;
        }
    }
    const std::uint64_t patchedServed = served[aw::test::sha256Hex(patched)];
    const std::uint64_t moviesServed = served[aw::test::sha256Hex(movies)];
    EXPECT_GT(patchedServed, 8192u);
    EXPECT_LT(patchedServed, 8192u + 2 * 65536u + 4096u);  // the edit, its chunks' ends, the index
    EXPECT_LT(moviesServed, 4096u);                        // the index alone
    EXPECT_GE(served[aw::test::sha256Hex(added)], added.size());
    // What the panel was told would come from the feed is what came, index
    // requests aside (they came before the figure was known).
    EXPECT_TRUE(done.fetchKnown);
    EXPECT_EQ(done.bytesToFetch, mostKnownToFetch);
    EXPECT_EQ(done.bytesFetched, done.bytesToFetch);
    EXPECT_LT(done.bytesToFetch, done.bytesTotal / 4);

    EXPECT_TRUE(aw::test::snapshotIs(check(), UpdateState::UpToDate));
}

TEST_F(InstallJob, NeitherTheInstallNorTheNextCheckReadsAGameFileAlreadyVerified)
{
    serve(kOld, kNew);
    // Old enough that a write after the check would show in their times.
    ::Sleep(static_cast<DWORD>(kRacyWindow / 10000) + 30);
    ASSERT_TRUE(aw::test::snapshotIs(check(), UpdateState::UpdateAvailable));
    const std::set<test::FileId> checked = test::fileIdsUnder(dir.path());

    test::FileReadCount installReads;
    {
        ScopedDurableStepWatcher watch(installReads);
        const UpdateSnapshot done = install();
        ASSERT_TRUE(aw::test::snapshotIs(done, UpdateState::GameUpdated));
    }
    EXPECT_EQ(installReads.bytesReadOf(checked), 0u) << "the check had just read them";
    EXPECT_GT(installReads.bytesRead(), 0u) << "the downloads are verified";

    test::FileReadCount checkReads;
    {
        ScopedDurableStepWatcher watch(checkReads);
        EXPECT_TRUE(aw::test::snapshotIs(check(), UpdateState::UpToDate));
    }
    EXPECT_EQ(checkReads.bytesReadOf(test::fileIdsUnder(dir.path())), 0u) << "the install recorded what it moved in";
    EXPECT_EQ(onDisk(), OnDisk::NewRelease);
}

// Every file the install makes count (the downloads moved into the game,
// the journal, the records) is flushed before the rename that makes it
// count, and every rename is written through; the old game files moved
// aside were on the disk before.
void expectEveryFileFlushedBeforeItCounts(InstallJob& job, bool completedEarlier)
{
    job.serve(kOld, kNew);
    ASSERT_TRUE(aw::test::snapshotIs(job.check(), UpdateState::UpdateAvailable));
    test::FileEventWatch watch(test::fileIdsUnder(job.dir.path()));
    if (completedEarlier) {
        const auto& files = job.controller.latestGameManifest->files;
        for (std::size_t n = 0; n < files.size(); ++n) {
            test::writeFile(partPath(job.controller.installRoot, n, true), job.newRelease.files.at(files[n].path));
        }
    }
    UpdateSnapshot done;
    {
        ScopedDurableStepWatcher inPlace(watch);
        done = job.install();
    }
    EXPECT_TRUE(aw::test::snapshotIs(done, UpdateState::GameUpdated));
    EXPECT_EQ(watch.faults(), std::vector<std::string>{});
    // The three files fetched, the journal twice, the installed record and
    // the floor, besides the old files moved aside.
    EXPECT_GE(watch.renamedTo().size(), 7u);
    EXPECT_EQ(job.onDisk(), OnDisk::NewRelease);
    EXPECT_EQ(job.fetchedFiles().size(), completedEarlier ? 0u : 3u);
}

TEST_F(InstallJob, EveryFileItMakesCountIsFlushedBeforeItsRename)
{
    expectEveryFileFlushedBeforeItCounts(*this, false);
}

// An attempt that ended between its last write and its flush left complete
// downloads that may be only in the system's cache.
TEST_F(InstallJob, DownloadsAnEarlierAttemptCompletedAreFlushedBeforeTheyAreMovedIn)
{
    expectEveryFileFlushedBeforeItCounts(*this, true);
}

TEST_F(InstallJob, ADeletionOnlyUpdateDownloadsNothing)
{
    serve(kOld, test::makeRelease(
                    2, "1.0.1", {{"AshgroveWarden/Content/Paks/base.pak", "base 1"}, {"Engine/Content/p.bin", "p 1"}}));
    ASSERT_TRUE(aw::test::snapshotIs(check(), UpdateState::UpdateAvailable));
    const UpdateSnapshot done = install();
    EXPECT_TRUE(aw::test::snapshotIs(done, UpdateState::GameUpdated));
    EXPECT_EQ(done.fileCount, 1u);
    EXPECT_EQ(done.bytesTotal, 0u);
    EXPECT_EQ(onDisk(), OnDisk::NewRelease);
    EXPECT_TRUE(fetchedFiles().empty());
}

TEST_F(InstallJob, ALauncherOnlyUpdateStagesTheLauncherAndTouchesNoGameFile)
{
    serve(kOld, kOld);
    const std::string executable = aw::test::launcherBytes(6000, 'n');
    aw::test::publishLauncher(feed.folder(), aw::test::sharedReleaseKey(), 2026112803, "1.0.3", executable);
    const Tree gameBefore = test::gameTreeOf(dir.path());

    const UpdateSnapshot found = check();
    ASSERT_TRUE(aw::test::snapshotIs(found, UpdateState::UpdateAvailable));
    EXPECT_EQ(found.fileCount, 1u);
    const UpdateSnapshot done = install();
    EXPECT_TRUE(aw::test::snapshotIs(done, UpdateState::LauncherRestartPending));
    EXPECT_TRUE(done.launcherUpdateIncluded);
    EXPECT_EQ(done.bytesDone, 6000u);
    EXPECT_EQ(done.installedVersion, L"1.0.0");

    EXPECT_EQ(test::gameTreeOf(dir.path()), gameBefore);
    const Tree stateAfter = test::stateTreeOf(dir.path());
    EXPECT_EQ(stateAfter.at("launcher.part"), executable);
    EXPECT_EQ(stateAfter.at("launcher-candidate.manifest"),
              aw::test::readFile(feed.folder() / "latest-launcher.manifest"));
    EXPECT_EQ(stateAfter.count("candidate.manifest"), 0u);
    EXPECT_EQ(stateAfter.count("active") + stateAfter.count("committed"), 0u);
}

TEST_F(InstallJob, ALeftoverBackupStopsTheInstallBeforeAnythingMoves)
{
    serve(kOld, kNew);
    aw::test::writeFile(dir / test::inState("backup/0.old"), "left by an attempt never undone");
    ASSERT_TRUE(aw::test::snapshotIs(check(), UpdateState::UpdateAvailable));
    const UpdateSnapshot done = install();
    EXPECT_TRUE(aw::test::snapshotIs(done, UpdateState::Failed));
    EXPECT_EQ(done.failure, Failure{FailureKind::GameFilesChangedDuringUpdate});
    EXPECT_EQ(test::gameTreeOf(dir.path()), test::expectedGameTree(kOld));
    EXPECT_EQ(fetchedFiles().size(), 3u);
    EXPECT_EQ(test::stateTreeOf(dir.path()).count("active"), 0u);
}

TEST_F(InstallJob, AFileThatAppearsDuringTheDownloadStopsTheInstall)
{
    // A large first file keeps the download busy while the file appears.
    Release latest = kNew;
    latest.files["AshgroveWarden/Content/Paks/base.pak"] = std::string(64u << 20, 'b');
    serve(kOld, test::makeRelease(2, "2.0.0", latest.files));
    ASSERT_TRUE(aw::test::snapshotIs(check(), UpdateState::UpdateAvailable));

    controller.startInstall();
    const ULONGLONG deadline = ::GetTickCount64() + 60000;
    while (controller.snapshot().bytesDone == 0 && controller.snapshot().state == UpdateState::Downloading &&
           ::GetTickCount64() < deadline) {
        ::Sleep(1);
    }
    ASSERT_TRUE(aw::test::snapshotIs(controller.snapshot(), UpdateState::Downloading))
        << "the download ended before the file could appear";
    aw::test::writeFile(dir / "Engine/Content/New/Deep/added.bin", "the user's own file");
    const Tree gameBefore = test::gameTreeOf(dir.path());

    test::waitForRest(controller, 60000);
    EXPECT_TRUE(aw::test::snapshotIs(controller.snapshot(), UpdateState::Failed));
    EXPECT_EQ(controller.snapshot().failure, Failure{FailureKind::GameFilesChangedDuringUpdate});
    EXPECT_EQ(test::gameTreeOf(dir.path()), gameBefore);
}

TEST_F(InstallJob, WaitsForTheGameToExitAndKeepsTheDownloads)
{
    serve(kOld, kNew);
    std::filesystem::copy_file(aw::test::standInGame(), dir / "AshgroveWarden.exe",
                               std::filesystem::copy_options::overwrite_existing);
    // The stand-in is the installed launch file now.
    oldRelease.files["AshgroveWarden.exe"] = aw::test::readFile(aw::test::standInGame());
    ASSERT_TRUE(aw::test::snapshotIs(check(), UpdateState::UpdateAvailable));

    aw::test::ChildProcess game;
    ASSERT_TRUE(game.start(dir / "AshgroveWarden.exe", L""));
    const UpdateSnapshot refused = install();
    aw::test::closeStandInGame(game.id());
    EXPECT_TRUE(aw::test::snapshotIs(refused, UpdateState::Failed));
    EXPECT_EQ(refused.failure, Failure{FailureKind::GameRunning});
    EXPECT_EQ(fetchedFiles().size(), 4u);

    ASSERT_TRUE(aw::test::snapshotIs(check(), UpdateState::UpdateAvailable));
    EXPECT_TRUE(aw::test::snapshotIs(install(), UpdateState::GameUpdated));
    EXPECT_TRUE(fetchedFiles().empty());
}

TEST_F(InstallJob, TheThirdOfFiveMovesFailingIsUndoneAndNothingIsFetchedAgain)
{
    // "R", "R", "A": p.bin and q.bin into backups and back, then z.bin.
    const Release from =
        test::makeRelease(1, "1.0.0", {{"Engine/Content/p.bin", "p 1"}, {"Engine/Content/q.bin", "q 1"}});
    const Release to = test::makeRelease(
        2, "2.0.0", {{"Engine/Content/p.bin", "p 2"}, {"Engine/Content/q.bin", "q 2"}, {"Engine/Content/z.bin", "z"}});
    serve(from, to);
    ASSERT_TRUE(aw::test::snapshotIs(check(), UpdateState::UpdateAvailable));
    {
        aw::UniqueHandle held = test::holdOpen(dir / "Engine/Content/q.bin");
        ASSERT_TRUE(held);
        const UpdateSnapshot failed = install();
        EXPECT_TRUE(aw::test::snapshotIs(failed, UpdateState::Failed));
        EXPECT_EQ(failed.failure, (Failure{FailureKind::ReplaceGameFile, 32}));
    }
    EXPECT_EQ(onDisk(), OnDisk::OldRelease);
    EXPECT_EQ(fetchedFiles().size(), 3u);

    ASSERT_TRUE(aw::test::snapshotIs(check(), UpdateState::UpdateAvailable));
    EXPECT_TRUE(aw::test::snapshotIs(install(), UpdateState::GameUpdated));
    EXPECT_EQ(onDisk(), OnDisk::NewRelease);
    EXPECT_TRUE(fetchedFiles().empty());
}

// Runs `attack` on every staged download once, right after the journal is
// written: every download is verified by then and none has moved yet.
struct AttackDownloadsBeforeTheyMove final : DurableStepWatcher {
    std::filesystem::path root;
    std::function<bool(const std::filesystem::path& part)> attack;
    // Also the latch that makes the attack run once: any value above zero turns later steps away.
    int attacked = 0;
    int succeeded = 0;
    void stepTaken() override
    {
        // The active record is the journal. Until it exists the downloads may still be arriving or
        // being verified, so earlier steps are passed over.
        if (attacked > 0 || !std::filesystem::exists(root / test::inState("active"))) {
            return;
        }
        for (const auto& entry : std::filesystem::directory_iterator(root / test::inState("parts"))) {
            ++attacked;
            succeeded += attack(entry.path()) ? 1 : 0;
        }
    }
};

// Other bytes at `part`'s name, in a file opened with `disposition`.
bool writeEvil(const std::filesystem::path& part, DWORD disposition)
{
    // Shares every kind of access itself, so a refusal comes from how another handle on the file
    // is shared and not from this call. A failed open gives false, and the write is then not
    // tried.
    aw::UniqueHandle file(::CreateFileW(part.wstring().c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition, 0,
                                        nullptr));
    DWORD written = 0;
    return file && ::WriteFile(file.get(), "evil", 4, &written, nullptr) && written == 4;
}

// Someone who may write the install folder puts other bytes under a download's
// name between its verification and its move; whatever the way, the release
// installed is the one verified.
TEST_F(InstallJob, ADownloadChangedAfterItsVerificationIsNotWhatGetsInstalled)
{
    serve(kOld, kNew);
    struct Case {
        const char* what;
        std::function<bool(const std::filesystem::path& part)> attack;
    };
    const Case cases[] = {
        {"written in place", [](const std::filesystem::path& part) { return writeEvil(part, OPEN_EXISTING); }},
        {"replaced by a rename",
         [](const std::filesystem::path& part) {
             const std::filesystem::path evil = part.parent_path().parent_path() / L"evil.bin";
             aw::test::writeFile(evil, "evil");
             return ::MoveFileExW(evil.wstring().c_str(), part.wstring().c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
         }},
        {"deleted and written again",
         [](const std::filesystem::path& part) {
             return ::DeleteFileW(part.wstring().c_str()) && writeEvil(part, CREATE_NEW);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir caseDir;
        test::writeFeedSettings(caseDir.path(), feed.url(), aw::test::sharedReleaseKey().publicKeyHex);
        test::plantInstall(caseDir.path(), kOld);
        UpdateController caseController;
        caseController.installRoot = native(caseDir);
        caseController.startCheck();
        ASSERT_TRUE(aw::test::endsIn(caseController, UpdateState::UpdateAvailable, 60000));

        AttackDownloadsBeforeTheyMove watch;
        watch.root = caseDir.path();
        watch.attack = c.attack;
        {
            ScopedDurableStepWatcher inPlace(watch);
            caseController.startInstall();
            EXPECT_TRUE(aw::test::endsIn(caseController, UpdateState::GameUpdated, 60000))
                << testing::PrintToString(caseController.snapshot().failure);
        }
        EXPECT_EQ(watch.attacked, 3);
        EXPECT_EQ(watch.succeeded, 0);
        EXPECT_EQ(test::releaseOnDisk(caseDir.path(), kOld, newRelease), OnDisk::NewRelease)
            << test::treeDifference(test::gameTreeOf(caseDir.path()), test::expectedGameTree(newRelease));
    }
}

}  // namespace
}  // namespace aw::update
