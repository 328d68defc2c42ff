// The update check end to end: the controller's CheckJob against feeds the
// publisher's code made, served by nginx over real TLS, with real game
// files and state records in a real install folder.
#include "update/install/update_plan.h"

#include "support/engine_test_helpers.h"
#include "support/feed_server.h"
#include "support/file_event_watch.h"
#include "support/file_seams.h"
#include "support/job_outcome.h"
#include "support/test_releases.h"
#include "support/test_text.h"
#include "update/core/durable_steps.h"
#include "update/core/file_identity.h"
#include "update/engine/update_controller.h"
#include "update/manifest/release_key.h"
#include "update/manifest/signed_manifest.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>

namespace aw::update {
namespace {

using aw::test::gameManifestBody;
using aw::test::gameRelease;
using aw::test::launcherBytes;
using aw::test::launcherManifestBody;
using aw::test::publishGame;
using aw::test::publishLauncher;
using aw::test::readFile;
using aw::test::ReleaseFiles;
using aw::test::ServedFeed;
using aw::test::sharedReleaseKey;
using aw::test::signedManifest;
using aw::test::TempDir;
using aw::test::TestReleaseKey;
using aw::test::writeFile;
using test::native;
using test::stateDir;
using test::treeOf;
using test::waitForRest;
using test::writeFeedSettings;

const Failure kSignatureRefused{FailureKind::SignatureRejected};
constexpr char kPak[] = "AshgroveWarden/Content/Paks/base.pak";

// Ends the file at `size` without writing a byte: sparse, so it costs no
// disk space, yet hashing it reads every byte.
void writeSparseFile(const std::filesystem::path& path, std::uint64_t size)
{
    std::filesystem::create_directories(path.parent_path());
    aw::UniqueHandle file(::CreateFileW(path.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(file);
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    // SetEndOfFile puts the end of the file wherever the file pointer stands, so the pointer has
    // to be moved first.
    ASSERT_TRUE(::SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN));
    ASSERT_TRUE(::SetEndOfFile(file.get()));
}

// The feed's path of a request, without the test's folder.
std::string feedName(const aw::test::ServedRequest& request)
{
    // The search starts at 1 to skip the leading slash: in "/ab12/latest.manifest" it finds the
    // slash at 5, and the text from 6 on is "latest.manifest". Deeper paths keep their remaining
    // folders.
    return request.path.substr(request.path.find('/', 1) + 1);
}

// One install folder, one served feed and one controller for each test. A test arranges the feed,
// the files on disk and the state records separately, then calls check() and compares the
// snapshot, the folder tree or the requests that the feed received.
class UpdateCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        controller.installRoot = native(install);
        // The settings name the public half of the key that the helpers sign with. A test that
        // wants a refused signature has to change one side or the other.
        writeFeedSettings(install.path(), feed.url(), key().publicKeyHex);
    }

    static const TestReleaseKey& key() { return sharedReleaseKey(); }

    void installFiles(const ReleaseFiles& files) const
    {
        for (const auto& [path, content] : files) {
            // Release paths use forward slashes, as a manifest does; make_preferred turns them
            // into backslashes for the disk.
            writeFile(install / std::filesystem::path(path).make_preferred(), content);
        }
    }

    // Release 12, "1.2.0", on the feed and on disk alike.
    ReleaseFiles publishInstalledRelease() const
    {
        // This writes no installed.manifest. A test that needs the install to know its own release
        // must also call record().
        const ReleaseFiles files = gameRelease({{kPak, "base"}});
        publishGame(feed.folder(), key(), 12, "1.2.0", files);
        installFiles(files);
        return files;
    }

    void record(const wchar_t* name, const std::string& text) const
    {
        writeFile(stateDir(install.path()) / name, text);
    }

    // Removing a record that does not exist is no error, so this can be called without knowing
    // what an earlier step left behind.
    void removeRecord(const wchar_t* name) const { std::filesystem::remove(stateDir(install.path()) / name); }

    std::string servedManifest() const { return readFile(feed.folder() / L"latest.manifest"); }

    UpdateSnapshot check()
    {
        // The job runs in the background, so a snapshot taken before waitForRest returns could
        // still show a busy state.
        controller.startCheck();
        waitForRest(controller);
        return controller.snapshot();
    }

    TempDir install;
    ServedFeed feed;
    // Last, so that its job has ended before the folders go.
    UpdateController controller;
};

TEST_F(UpdateCheck, FilesThatMatchTheFeedAreUpToDateEvenWithoutARecord)
{
    publishInstalledRelease();
    const auto before = treeOf(install.path());

    // The whole snapshot is compared, so fields left at their defaults count too: no failure, no
    // bytes, no files and no launcher update.
    UpdateSnapshot expected;
    expected.state = UpdateState::UpToDate;
    expected.installedVersion = L"1.2.0";
    expected.latestVersion = L"1.2.0";
    expected.launcherVersion = L"1.0.1";
    EXPECT_EQ(check(), expected);
    EXPECT_FALSE(controller.latestGameManifest) << "kept only for an install";
    EXPECT_FALSE(controller.latestLauncherManifest);
    auto expectedTree = before;
    // There is no installed record, yet the check raises the floor to 12, because the files on
    // disk were found to match release 12.
    expectedTree["AshgroveWarden/.launcher-state/release-floor"] = "12\n";
    auto after = treeOf(install.path());
    // Present unless the fixture's files were too fresh to be trusted later.
    after.erase("AshgroveWarden/.launcher-state/verified-files");
    EXPECT_EQ(after, expectedTree) << "a check writes nothing but the release it found and what it verified";

    // Both manifests over one connection; no launcher release is no error.
    const auto requests = feed.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(feedName(requests[0]), "latest.manifest");
    EXPECT_EQ(requests[0].status, 200);
    EXPECT_EQ(feedName(requests[1]), "latest-launcher.manifest");
    EXPECT_EQ(requests[1].status, 404);
    EXPECT_EQ(requests[0].connection, requests[1].connection);
}

TEST_F(UpdateCheck, ASecondCheckReadsNoGameFileAndVerifyingFindsWhatTheRecordCannotSee)
{
    // Identities that will miss the change below, as no ordinary change can.
    aw::test::FrozenIdentities frozen;
    ScopedFileIdentityWatcher watchIdentities(frozen);
    // The files then have to age past kRacyWindow before the first check, or that check would not
    // leave a record of them that the second one can rely on. Dividing by 10000 turns units of 100
    // ns into milliseconds.
    publishInstalledRelease();
    ::Sleep(static_cast<DWORD>(kRacyWindow / 10000) + 30);
    ASSERT_TRUE(aw::test::snapshotIs(check(), UpdateState::UpToDate));

    const std::set<aw::test::FileId> gameFiles = aw::test::fileIdsUnder(install.path());
    aw::test::FileReadCount reads;
    {
        // The watcher lives only for the second check, so the reads of the first one, which had to
        // hash the files, are not counted.
        ScopedDurableStepWatcher watchReads(reads);
        EXPECT_TRUE(aw::test::snapshotIs(check(), UpdateState::UpToDate));
    }
    EXPECT_EQ(reads.bytesReadOf(gameFiles), 0u);

    // "BASE" has the same four bytes of length as "base", and the frozen identities hide the
    // write. Only reading the content again can tell the two apart.
    writeFile(install / std::filesystem::path(kPak).make_preferred(), "BASE");
    EXPECT_TRUE(aw::test::snapshotIs(check(), UpdateState::UpToDate)) << "the record alone cannot see this change";
    // Verification hashes the files whatever the record says, finds the changed pak and offers
    // release 12 again as a repair of one file and four bytes.
    controller.startFileVerification();
    waitForRest(controller);
    const UpdateSnapshot verified = controller.snapshot();
    EXPECT_TRUE(aw::test::snapshotIs(verified, UpdateState::UpdateAvailable));
    EXPECT_TRUE(verified.verifyingFiles);
    EXPECT_EQ(verified.fileCount, 1u);
    EXPECT_EQ(verified.bytesTotal, 4u);
    EXPECT_TRUE(aw::test::snapshotIs(check(), UpdateState::UpdateAvailable))
        << "the rebuilt record holds what the file holds";

    // The install starts from the manifest that the check just before it kept. A check that ended
    // up to date would have left none.
    controller.startInstall();
    waitForRest(controller);
    EXPECT_TRUE(aw::test::snapshotIs(controller.snapshot(), UpdateState::GameUpdated));
    EXPECT_EQ(readFile(install / std::filesystem::path(kPak).make_preferred()), "base") << "repaired";
    EXPECT_TRUE(aw::test::snapshotIs(check(), UpdateState::UpToDate));
}

TEST_F(UpdateCheck, AcceptsTheInstalledReleaseSignedAgain)
{
    publishInstalledRelease();
    // signedBody takes the manifest without its signature, and signing it again gives a different
    // text over the same body. The installed and the served release therefore have to be compared
    // by body, not byte for byte as whole files.
    const std::string resigned = signedManifest(key(), signedBody(servedManifest()));
    ASSERT_NE(resigned, servedManifest());
    record(L"installed.manifest", resigned);

    EXPECT_TRUE(aw::test::snapshotIs(check(), UpdateState::UpToDate));
}

TEST_F(UpdateCheck, RefusesAFeedThatGoesBackOrReusesAReleaseNumber)
{
    const ReleaseFiles files = publishInstalledRelease();
    const struct {
        std::uint64_t installedRelease;
        const char* installedVersion;
        ReleaseFiles installedFiles;
        std::optional<Failure> message;
    } cases[] = {
        // The reused number first: the refused check of the lower one has
        // raised the floor past 12 by then.
        {12, "1.2.0", gameRelease({{kPak, "other"}}), Failure{FailureKind::FeedReusedReleaseNumber}},
        {13, "1.3.0", files, Failure{FailureKind::FeedReleaseOlder}},
    };
    // The feed stays at release 12 throughout, and only the installed record changes. With 12 on
    // record and another pak, the same number stands for two contents; with 13 on record, the feed
    // has gone back.
    for (const auto& c : cases) {
        record(L"installed.manifest",
               signedManifest(key(), gameManifestBody(c.installedRelease, c.installedVersion, c.installedFiles)));
        const UpdateSnapshot after = check();
        EXPECT_TRUE(aw::test::snapshotIs(after, UpdateState::Failed));
        EXPECT_EQ(after.failure, c.message);
        EXPECT_EQ(after.installedVersion, aw::test::wide(c.installedVersion)) << "what is installed stays shown";
        // A refused release is not shown as the latest one, and no manifest is kept that an
        // install could start from.
        EXPECT_EQ(after.latestVersion, L"");
        EXPECT_FALSE(controller.latestGameManifest);
    }
}

// A mirror that serves an older signed release must not get it installed
// because the installed record went missing.
TEST_F(UpdateCheck, AReleaseBelowOneThisInstallHadIsRefusedWithoutTheRecord)
{
    const ReleaseFiles files = publishInstalledRelease();
    // Kept so that the second half can serve the very same signed text again after the feed has
    // moved to release 11.
    const std::string released12 = servedManifest();
    record(L"installed.manifest", released12);
    // This check leaves the floor at 12. Without it nothing on disk would contradict release 11
    // once the record is removed.
    ASSERT_TRUE(aw::test::snapshotIs(check(), UpdateState::UpToDate));
    removeRecord(L"installed.manifest");
    // Past the publisher, which refuses to go back.
    const std::string older = signedManifest(key(), gameManifestBody(11, "1.1.0", gameRelease({{kPak, "base 11"}})));
    feed.put("latest.manifest", older);
    const std::size_t requestsBefore = feed.requests().size();
    // Taken after the record is removed, so the later comparison shows that the refused check
    // changed nothing, neither the floor nor the game files.
    const auto before = treeOf(install.path());

    const UpdateSnapshot after = check();
    EXPECT_TRUE(aw::test::snapshotIs(after, UpdateState::Failed));
    EXPECT_EQ(after.failure, Failure{FailureKind::FeedReleaseOlder});
    EXPECT_EQ(after.latestVersion, L"");
    EXPECT_FALSE(controller.latestGameManifest);
    EXPECT_EQ(treeOf(install.path()), before);
    const auto requests = feed.requests();
    for (std::size_t i = requestsBefore; i < requests.size(); ++i) {
        EXPECT_EQ(feedName(requests[i]), "latest.manifest") << "nothing but the manifest is asked for";
    }

    // The same holds for a floor found on disk without any record: the
    // files matched release 12 once, and a later check refuses 11.
    const TempDir second;
    // The controller can be pointed at another folder here because check() returns only when no
    // job is running.
    controller.installRoot = native(second);
    writeFeedSettings(second.path(), feed.url(), key().publicKeyHex);
    feed.put("latest.manifest", released12);
    for (const auto& [path, content] : files) {
        writeFile(second / std::filesystem::path(path).make_preferred(), content);
    }
    ASSERT_TRUE(aw::test::snapshotIs(check(), UpdateState::UpToDate));
    // Only the feed changes between the two checks. The floor written by the first one is all that
    // can refuse release 11.
    feed.put("latest.manifest", older);
    EXPECT_EQ(check().failure, Failure{FailureKind::FeedReleaseOlder});
}

TEST_F(UpdateCheck, PlansReplacementsAdditionsAndDeletionsFromTheFilesOnDisk)
{
    // gone.pak is in the installed release but neither on disk nor in the latest one. Since it is
    // already absent, it must not be counted as a deletion.
    const ReleaseFiles installed = gameRelease({{"AshgroveWarden/Content/Paks/a.pak", "aaaa"},
                                                {"AshgroveWarden/Content/Paks/old.pak", "old"},
                                                {"AshgroveWarden/Content/Paks/gone.pak", "gone"}});
    record(L"installed.manifest", signedManifest(key(), gameManifestBody(1, "1.0", installed)));
    ReleaseFiles onDisk = installed;
    onDisk.erase("AshgroveWarden/Content/Paks/gone.pak");
    installFiles(onDisk);
    const ReleaseFiles latest = gameRelease(
        {{"AshgroveWarden/Content/Paks/a.pak", "aaaaaaaa"}, {"AshgroveWarden/Content/Paks/new.pak", "new!"}});
    publishGame(feed.folder(), key(), 2, "2.0", latest);

    UpdateSnapshot expected;
    expected.state = UpdateState::UpdateAvailable;
    expected.installedVersion = L"1.0";
    expected.latestVersion = L"2.0";
    expected.launcherVersion = L"1.0.1";
    // The new a.pak has 8 bytes and new.pak has 4. Deleting old.pak adds to the file count but not
    // to the bytes.
    expected.bytesTotal = 8 + 4;
    expected.fileCount = 3;  // a.pak replaced, new.pak added, old.pak deleted
    EXPECT_EQ(check(), expected);
    ASSERT_TRUE(controller.latestGameManifest);
    EXPECT_EQ(controller.latestGameManifest->text, servedManifest());

    // A dropped file that is no longer what the installed release put there
    // is not the update's to delete.
    writeFile(install / L"AshgroveWarden/Content/Paks/old.pak", "OLD");
    // "OLD" is as long as the recorded "old", so the size does not give it away and the content
    // has to be compared. The whole check then fails instead of offering an update that leaves the
    // file out.
    const UpdateSnapshot modified = check();
    EXPECT_TRUE(aw::test::snapshotIs(modified, UpdateState::Failed));
    EXPECT_EQ(modified.failure, Failure{FailureKind::OldGameFileModified});
    EXPECT_FALSE(controller.latestGameManifest);
}

TEST_F(UpdateCheck, OffersALauncherOnlyUpdateAndKnowsWhenTheLauncherIsCurrent)
{
    publishInstalledRelease();
    const std::string newLauncher = launcherBytes(8192, 'N');
    publishLauncher(feed.folder(), key(), 2026120100, "1.1.0", newLauncher);
    // The old and the new launcher both have 8192 bytes and differ only in content. No record
    // describes this one, so the version shown is that of the running build.
    writeFile(install / L"AshgroveWardenLauncher.exe", launcherBytes(8192, 'O'));

    UpdateSnapshot expected;
    expected.state = UpdateState::UpdateAvailable;
    expected.installedVersion = L"1.2.0";
    expected.latestVersion = L"1.2.0";
    expected.launcherVersion = L"1.0.1";
    expected.latestLauncherVersion = L"1.1.0";
    expected.launcherUpdateIncluded = true;
    // The game files already match, so the launcher alone makes up the total: one file of 8192
    // bytes.
    expected.bytesTotal = 8192;
    expected.fileCount = 1;
    EXPECT_EQ(check(), expected);
    EXPECT_TRUE(controller.latestGameManifest) << "the install job starts from it";
    ASSERT_TRUE(controller.latestLauncherManifest);
    EXPECT_EQ(controller.latestLauncherManifest->releaseNumber, 2026120100u);

    // No launcher record is written. The executable is recognised as release 1.1.0 because its
    // bytes are the ones that the feed's launcher manifest lists. The latest launcher version
    // stays in the snapshot although nothing is left to install.
    writeFile(install / L"AshgroveWardenLauncher.exe", newLauncher);
    expected.state = UpdateState::UpToDate;
    expected.launcherVersion = L"1.1.0";
    expected.launcherUpdateIncluded = false;
    expected.bytesTotal = 0;
    expected.fileCount = 0;
    EXPECT_EQ(check(), expected);
    EXPECT_FALSE(controller.latestGameManifest);
    EXPECT_TRUE(controller.latestLauncherManifest) << "kept whenever the feed has one";
}

TEST_F(UpdateCheck, RefusesAFeedLauncherOlderThanThisBuild)
{
    publishInstalledRelease();
    // The publisher refuses to write it; a feed can still hold it.
    aw::test::placeLauncher(feed.folder(), key(), 2026112801, "1.0.0", launcherBytes(8192));

    // The game files match the feed, so the game part alone would have ended up to date and the
    // failure can only come from the launcher release.
    const UpdateSnapshot after = check();
    EXPECT_TRUE(aw::test::snapshotIs(after, UpdateState::Failed));
    EXPECT_EQ(after.failure, Failure{FailureKind::FeedLauncherOlder});
    EXPECT_EQ(after.launcherVersion, L"1.0.1");
    EXPECT_FALSE(controller.latestGameManifest);
    EXPECT_TRUE(controller.latestLauncherManifest) << "the failure came after it was accepted";
}

TEST_F(UpdateCheck, FailsEveryCheckOnceTheFeedSettingsNameAnotherKey)
{
    const ReleaseFiles files = publishInstalledRelease();
    const std::string released12 = servedManifest();
    record(L"installed.manifest", released12);
    ASSERT_TRUE(aw::test::snapshotIs(check(), UpdateState::UpToDate));

    const TestReleaseKey otherKey = aw::test::makeReleaseKey();
    ServedFeed otherFeed;
    // This feed is valid in itself: it is signed with the key that the settings now name, and its
    // number is higher. What no longer verifies is the installed record, still signed with the old
    // key.
    publishGame(otherFeed.folder(), otherKey, 13, "1.3.0", files);
    writeFeedSettings(install.path(), otherFeed.url(), otherKey.publicKeyHex);
    // The second attempt shows that a failed check neither drops nor replaces the record that made
    // it fail.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const UpdateSnapshot after = check();
        EXPECT_TRUE(aw::test::snapshotIs(after, UpdateState::Failed));
        EXPECT_EQ(after.failure, kSignatureRefused);
    }
    EXPECT_TRUE(otherFeed.requests().empty()) << "the installed record fails before the check goes online";
}

TEST_F(UpdateCheck, ShowsTheLauncherReleaseTheExecutableOnDiskIs)
{
    publishInstalledRelease();
    const std::string candidateExe = launcherBytes(8192, 'C');
    const std::string otherExe = launcherBytes(8192, 'X');
    // A launcher release as a record describes it. The executable is a pointer to one of the two
    // byte strings above, which outlive the table.
    struct Record {
        std::uint64_t release;
        const char* version;
        const std::string* executable;
    };
    const Record v110{2026120100, "1.1.0", &otherExe};
    const Record v120{2026120200, "1.2.0", &candidateExe};
    const Record v110Candidate{2026120100, "1.1.0", &candidateExe};
    const Record older{2026112801, "0.9.0", &otherExe};
    // Each row sets two records and the executable on disk. A candidate counts only if the disk
    // holds its executable and its release is above the confirmed one. With 1.1.0 confirmed and
    // 1.2.0 as candidate, the candidate's bytes show 1.2.0 and the other bytes show 1.1.0. A
    // record below the running build gives way to 1.0.1.
    const struct {
        const char* what;
        std::optional<Record> installed;
        std::optional<Record> candidate;
        const std::string* onDisk;
        const wchar_t* shown;
    } cases[] = {
        {"no records: this build", std::nullopt, std::nullopt, &otherExe, L"1.0.1"},
        {"a swap not yet confirmed", std::nullopt, v110Candidate, &candidateExe, L"1.1.0"},
        {"a first swap rolled back", std::nullopt, v110Candidate, &otherExe, L"1.0.1"},
        {"a newer swap not yet confirmed", v110, v120, &candidateExe, L"1.2.0"},
        {"a newer swap rolled back", v110, v120, &otherExe, L"1.1.0"},
        {"the confirmed record is newer", v120, v110Candidate, &candidateExe, L"1.2.0"},
        {"a record older than this build", older, std::nullopt, &otherExe, L"1.0.1"},
    };
    const auto store = [&](const wchar_t* name, const std::optional<Record>& r) {
        // All rows share one install folder, so a row without a record has to clear what the row
        // before it left.
        removeRecord(name);
        if (r) {
            record(name, signedManifest(key(), launcherManifestBody(r->release, r->version, *r->executable)));
        }
    };
    for (const auto& c : cases) {
        store(L"launcher-installed.manifest", c.installed);
        store(L"launcher-candidate.manifest", c.candidate);
        writeFile(install / L"AshgroveWardenLauncher.exe", *c.onDisk);
        const UpdateSnapshot after = check();
        // The feed has no launcher release, so the records decide only which version is shown and
        // never turn the check into an update.
        EXPECT_TRUE(aw::test::snapshotIs(after, UpdateState::UpToDate)) << c.what;
        EXPECT_EQ(after.launcherVersion, c.shown) << c.what;
    }
}

TEST_F(UpdateCheck, CancelledDuringThePlanKeepsTheInstalledVersionsShown)
{
    record(L"installed.manifest", signedManifest(key(), gameManifestBody(1, "1.0", gameRelease())));
    // One file of 1 GiB whose size matches on disk: the plan hashes it all.
    const std::string body = gameManifestBody(2, "2.0", gameRelease()) + std::string(64, 'e') +
                             "\t1073741824\tAshgroveWarden/Content/Paks/huge.pak\n";
    // The added line holds a digest, the size and the path, separated by tabs. The digest can be
    // made up because the check is cancelled before the hash of the file is complete.
    feed.put("latest.manifest", signedManifest(key(), body));
    installFiles(gameRelease());
    // The size must equal the listed 1073741824 bytes. With any other size the plan would replace
    // the file without reading it, and there would be no long step to cancel.
    writeSparseFile(install / L"AshgroveWarden/Content/Paks/huge.pak", 1073741824);

    controller.startCheck();
    // Waits until the game manifest has been asked for. The busy test ends the loop if the job
    // stops early, which would otherwise leave it spinning for ever.
    while (feed.requests().empty() && isBusy(controller.snapshot().state)) {
        ::Sleep(10);
    }
    ::Sleep(100);
    // The pause before this lets the job get from the download into hashing.
    controller.cancel();
    EXPECT_TRUE(aw::test::endsIn(controller, UpdateState::Cancelled));
    const UpdateSnapshot after = controller.snapshot();
    EXPECT_EQ(after.installedVersion, L"1.0");
    EXPECT_EQ(after.launcherVersion, L"1.0.1");
    // Release 2 had been fetched, but a cancelled check does not present it as the latest version,
    // and the cancel is not reported as a failure.
    EXPECT_EQ(after.latestVersion, L"");
    EXPECT_EQ(after.failure, std::nullopt);
    EXPECT_FALSE(controller.latestGameManifest);
    EXPECT_EQ(feed.requests().size(), 1u) << "stopped in the plan, before the launcher manifest";
}

TEST_F(UpdateCheck, MovesOldFeedSettingsIntoPlaceBeforeReadingThem)
{
    // SetUp has already written the settings in their new place. They have to go, so that the old
    // file is the only source of the feed's address and key.
    std::filesystem::remove(stateDir(install.path()) / L"source.ini");
    const std::wstring url = feed.url();
    writeFile(install / L"LauncherUpdate.ini", "[Update]\r\nFeedUrl=" + std::string(url.begin(), url.end()) +
                                                   "\r\nPublicKey=" + key().publicKeyHex + "\r\n");
    publishInstalledRelease();

    // The check can end up to date only if it read the moved settings, since nothing else names
    // this feed.
    EXPECT_TRUE(aw::test::snapshotIs(check(), UpdateState::UpToDate));
    EXPECT_FALSE(std::filesystem::exists(install / L"LauncherUpdate.ini"));
    EXPECT_TRUE(std::filesystem::exists(stateDir(install.path()) / L"source.ini"));
}

// The plan itself, on the files of a real folder.
class UpdatePlanOnDisk : public ::testing::Test {
protected:
    ReleaseManifest manifest(std::uint64_t release, const ReleaseFiles& files) const
    {
        const auto& key = sharedReleaseKey();
        // Signing and parsing the body gives the plan a manifest that went through the same
        // verification as one from a feed.
        return parseReleaseManifest(signedManifest(key, gameManifestBody(release, "1", files)), key.verifying(),
                                    ManifestKind::GameManifest);
    }
    void installFiles(const ReleaseFiles& files) const
    {
        for (const auto& [path, content] : files) {
            writeFile(install / std::filesystem::path(path).make_preferred(), content);
        }
    }

    TempDir install;
    // The cancel flag of a job that nobody cancels.
    const std::atomic<bool> idle{false};
};

std::uint64_t indexOf(const ReleaseManifest& manifest, std::string_view path)
{
    for (std::size_t i = 0; i < manifest.files.size(); ++i) {
        if (manifest.files[i].path == path) {
            return i;
        }
    }
    // A path that is not listed gives an index no action can have, so a mistyped expectation fails
    // instead of matching the first file.
    return ~0ull;
}

TEST_F(UpdatePlanOnDisk, ActsOnlyWhereTheDiskDiffersFromTheLatestRelease)
{
    // missing.pak is dropped by the latest release and not on disk, so it needs no action.
    // same.pak comes back as SAME.pak with the same content, which must be neither an addition nor
    // a deletion, because paths are matched without regard to case.
    const ReleaseManifest installed = manifest(1, gameRelease({{"AshgroveWarden/Content/b.pak", "b"},
                                                               {"AshgroveWarden/Content/dropped.pak", "dropped"},
                                                               {"AshgroveWarden/Content/missing.pak", "missing"},
                                                               {"AshgroveWarden/Content/same.pak", "same"}}));
    const ReleaseManifest latest = manifest(2, gameRelease({{"AshgroveWarden/Content/a.pak", "new"},
                                                            {"AshgroveWarden/Content/b.pak", "B"},
                                                            {"AshgroveWarden/Content/big.pak", "small"},
                                                            {"AshgroveWarden/Content/SAME.pak", "same"}}));
    installFiles(gameRelease({{"AshgroveWarden/Content/b.pak", "b"},
                              {"AshgroveWarden/Content/dropped.pak", "dropped"},
                              {"AshgroveWarden/Content/same.pak", "same"}}));
    // 16 GiB on disk against 5 bytes listed: hashing it would take minutes.
    writeSparseFile(install / L"AshgroveWarden/Content/big.pak", 17179869184ull);

    const ULONGLONG start = ::GetTickCount64();
    const UpdatePlan plan = buildUpdatePlan(native(install), latest, installed, idle);
    EXPECT_LT(::GetTickCount64() - start, 30000u) << "a file of another size is replaced without being read";

    // The order of the actions is compared as well. A deletion has no entry in the latest
    // manifest, so its index is 0 and its path alone identifies the file.
    const std::vector<PlanAction> expected = {
        {kAddFile, indexOf(latest, "AshgroveWarden/Content/a.pak"), "AshgroveWarden/Content/a.pak"},
        {kReplaceFile, indexOf(latest, "AshgroveWarden/Content/b.pak"), "AshgroveWarden/Content/b.pak"},
        {kReplaceFile, indexOf(latest, "AshgroveWarden/Content/big.pak"), "AshgroveWarden/Content/big.pak"},
        {kDeleteFile, 0, "AshgroveWarden/Content/dropped.pak"},
    };
    EXPECT_EQ(plan.actions, expected);
    // The bytes of "new", "B" and "small"; the size of the big.pak on disk does not enter into it.
    EXPECT_EQ(plan.totalBytes, 3u + 1u + 5u);
}

TEST_F(UpdatePlanOnDisk, WithoutAnInstalledRecordOnlyTheLatestReleaseCounts)
{
    const ReleaseManifest latest = manifest(2, gameRelease({{"AshgroveWarden/Content/a.pak", "a"}}));
    // extra.pak is on disk but in no manifest. Without an installed record nothing shows that a
    // release put it there, so the plan leaves it alone.
    installFiles(gameRelease({{"AshgroveWarden/Content/a.pak", "a"}, {"AshgroveWarden/Content/extra.pak", "x"}}));
    const UpdatePlan plan = buildUpdatePlan(native(install), latest, std::nullopt, idle);
    EXPECT_TRUE(plan.actions.empty());
    EXPECT_EQ(plan.totalBytes, 0u);
}

TEST_F(UpdatePlanOnDisk, StopsBeforeTheFirstFileOnceCancelled)
{
    const ReleaseManifest latest = manifest(2, gameRelease());
    const std::atomic<bool> cancelled{true};
    // No file is installed, so a plan that ran on would list additions. The flag is already set,
    // and the call has to throw instead of returning an empty or partial plan.
    EXPECT_THROW(buildUpdatePlan(native(install), latest, std::nullopt, cancelled), Interrupted);
}

}  // namespace
}  // namespace aw::update
