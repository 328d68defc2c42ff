// What the updater withstands, in one table: a feed or a network that lies,
// and a state directory that was damaged. Every row starts from the same
// installed release, makes a feed with the publisher's code and then alters
// it (or the install), and runs what the update panel runs: a check through
// the controller and, where the check passes, the install. The row names the
// message the user is shown; whatever the row, the game tree and every record
// of the state directory are byte for byte what they were before, except the
// downloads a row is allowed to keep for the next attempt.
#include "support/engine_test_helpers.h"
#include "support/feed_server.h"
#include "support/install_fixture.h"
#include "support/job_outcome.h"
#include "support/state_printing.h"
#include "support/test_paths.h"
#include "update/engine/update_controller.h"
#include "update/install/transaction_journal.h"
#include "update/selfupdate/launcher_release.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <set>

namespace aw::update {
namespace {

using aw::test::ServedFeed;
using aw::test::TempDir;
using test::Release;
using test::Tree;

// Installed on every row's disk.
const Release kInstalled = test::makeRelease(5, "1.5.0",
                                             {{"AshgroveWarden/Content/Paks/base.pak", "base 5"},
                                              {"Engine/Content/Old/gone.bin", "gone"},
                                              {"Engine/Content/p.bin", "p 5"}});
// The honest next release.
const Release kNext = test::makeRelease(6, "1.6.0",
                                        {{"AshgroveWarden/Content/Paks/base.pak", "base 6"},
                                         {"Engine/Content/New/added.bin", "added"},
                                         {"Engine/Content/p.bin", "p 6"}});

// A next release whose one changed file has the fault server's body of 1000
// bytes, so that server can be its file store.
constexpr std::size_t kFaultFileSize = 1000;
Release faultRelease()
{
    aw::test::ReleaseFiles files = kInstalled.files;
    files["Engine/Content/p.bin"] = aw::test::faultBody(kFaultFileSize);
    return test::makeRelease(6, "1.6.0", files);
}

// The launcher every install carries is 4096 bytes of 'o'; a record of it.
std::string launcherRecord(std::uint64_t releaseNumber)
{
    return aw::test::signedManifest(
        aw::test::sharedReleaseKey(),
        aw::test::launcherManifestBody(releaseNumber, "1.0.9", test::installedLauncherBytes()));
}

// What one row has to work with.
struct Scene {
    std::filesystem::path root;  // the install folder
    ServedFeed feed;             // nginx's folder for this row
    std::wstring url;            // the feed the launcher is told about; the nginx folder unless a row says otherwise
    bool settingsWritten = false;

    std::string feedName() const { return feed.folder().filename().string(); }
    std::string served(const std::string& name) const { return aw::test::readFile(feed.folder() / name); }
    void writeState(const std::string& name, const std::string& bytes) const
    {
        test::writeTree(root, {{test::inState(name), bytes}});
    }
    // A feed served by the fault server: this row's manifests, and every file
    // request answered by `files` (a fault server behaviour with arguments).
    void fileStore(const std::string& files) { url = aw::test::faultUrl("feed/" + feedName() + "/" + files); }
};

// A manifest of release 6 carrying the installed files and `extra`, signed
// with the release key: what a feed holder with the key could publish past
// the publisher tool, which would refuse it.
void serveSignedWith(Scene& scene, const aw::test::ReleaseFiles& extra)
{
    aw::test::ReleaseFiles files = kInstalled.files;
    for (const auto& [path, content] : extra) {
        files[path] = content;
        scene.feed.put("files/" + aw::test::sha256Hex(content), content);
    }
    scene.feed.put("latest.manifest", aw::test::signedManifest(aw::test::sharedReleaseKey(),
                                                               aw::test::gameManifestBody(6, "1.6.0", files)));
}

std::string journalOfNext()
{
    return writeJournal(test::planBetween(kInstalled, kNext));
}

struct Row {
    const char* name;
    std::function<void(Scene&)> prepare;
    UpdateState ends;                 // Failed, or the control row's UpToDate
    std::optional<Failure> refusal;   // what the refusal is; the update panel says it in words
    bool installs = false;            // the check passes and the install is what refuses
    std::set<std::string> kept = {};  // state records the row may leave (a trailing '/' keeps a folder)
    bool linkedInstall = false;       // the install folder of the link fixture
    // The same refusal as Wine reports it, where Wine gives another code.
    std::optional<Failure> wineRefusal{};
};

const Failure kAlteredSignature{FailureKind::SignatureRejected};
const Failure kBadPath{FailureKind::PathInvalidOrReserved};
const Failure kOutOfScope{FailureKind::PathOutsideInstall};
const Failure kReservedName{FailureKind::PathReservedName};
const Failure kNotForThisLauncher{FailureKind::ManifestNotForThisLauncher};
const Failure kTooLong{FailureKind::ServedFileTooLong};
// A download that failed keeps the staged candidate and what it verified.
const std::set<std::string> kDownloadsKept = {"candidate.manifest", "parts/"};

void redirectTo(Scene& scene, int status)
{
    test::publishRelease(scene.feed.folder(), kNext);
    scene.url = aw::test::faultUrl("redirect/" + std::to_string(status) + "/feed/" + scene.feedName() + "/pass");
}

const Row kRows[] = {
    // Arbitrary install: only what the release key signed is ever installed.
    {"FileBytesAlteredOnTheFeed",
     [](Scene& s) {
         test::publishRelease(s.feed.folder(), kNext);
         s.feed.put("files/" + aw::test::sha256Hex("p 6"), "p 7");
     },
     UpdateState::Failed, Failure{FailureKind::DownloadDidNotVerify}, true, kDownloadsKept},
    {"ManifestLineAlteredAfterSigning",
     [](Scene& s) {
         test::publishRelease(s.feed.folder(), kNext);
         std::string manifest = s.served("latest.manifest");
         const std::string digest = aw::test::sha256Hex("p 6");
         manifest.replace(manifest.find(digest), digest.size(), aw::test::sha256Hex("p 7"));
         s.feed.put("latest.manifest", manifest);
     },
     UpdateState::Failed, kAlteredSignature},
    {"ManifestSignedWithAnotherKey",
     [](Scene& s) {
         test::publishRelease(s.feed.folder(), kNext);
         s.feed.put("latest.manifest",
                    aw::test::signedManifest(aw::test::makeReleaseKey(), signedBody(s.served("latest.manifest"))));
     },
     UpdateState::Failed, kAlteredSignature},
    {"SignatureLineInCrLfForm",
     [](Scene& s) {
         test::publishRelease(s.feed.folder(), kNext);
         std::string manifest = s.served("latest.manifest");
         manifest.insert(manifest.find('\n'), "\r");
         s.feed.put("latest.manifest", manifest);
     },
     UpdateState::Failed, Failure{FailureKind::SignatureOrDigestInvalid}},

    // Rollback and reuse: release numbers only go up, and one number is one content.
    {"LowerGameRelease",
     [](Scene& s) { test::publishRelease(s.feed.folder(), test::makeRelease(4, "1.4.0", kInstalled.files)); },
     UpdateState::Failed, Failure{FailureKind::FeedReleaseOlder}},
    {"LowerGameReleaseOnceTheInstalledRecordIsGone",
     [](Scene& s) {
         std::filesystem::remove(s.root / test::inState("installed.manifest"));
         test::publishRelease(s.feed.folder(), test::makeRelease(4, "1.4.0", kInstalled.files));
     },
     UpdateState::Failed, Failure{FailureKind::FeedReleaseOlder}},
    {"LowerLauncherRelease",
     [](Scene& s) {
         s.writeState("launcher-installed.manifest", launcherRecord(2026120500));
         test::publishRelease(s.feed.folder(), kInstalled);
         aw::test::publishLauncher(s.feed.folder(), aw::test::sharedReleaseKey(), 2026120400, "1.0.8",
                                   aw::test::launcherBytes(5000, 'x'));
     },
     UpdateState::Failed, Failure{FailureKind::FeedReleaseOlder}},
    {"InstalledReleaseNumberWithOtherContent",
     [](Scene& s) {
         aw::test::ReleaseFiles files = kInstalled.files;
         files["Engine/Content/p.bin"] = "p 5, quietly changed";
         test::publishRelease(s.feed.folder(), test::makeRelease(5, "1.5.0", files));
     },
     UpdateState::Failed, Failure{FailureKind::FeedReusedReleaseNumber}},
    {"LauncherReleaseBelowTheBuiltInOne",
     [](Scene& s) {
         test::publishRelease(s.feed.folder(), kInstalled);
         // The publisher refuses to write it; a feed can still hold it.
         aw::test::placeLauncher(s.feed.folder(), aw::test::sharedReleaseKey(), kBuiltInLauncherRelease - 1, "1.0.0",
                                 aw::test::launcherBytes(5000, 'x'));
     },
     UpdateState::Failed, Failure{FailureKind::FeedLauncherOlder}},

    // Mix and match: a signed manifest in the wrong place is still refused.
    {"LauncherManifestServedAsTheGameManifest",
     [](Scene& s) {
         aw::test::publishLauncher(s.feed.folder(), aw::test::sharedReleaseKey(), 2026120100, "1.0.3",
                                   aw::test::launcherBytes(5000, 'x'));
         s.feed.put("latest.manifest", s.served("latest-launcher.manifest"));
     },
     UpdateState::Failed, kNotForThisLauncher},
    {"GameManifestServedAsTheLauncherManifest",
     [](Scene& s) {
         test::publishRelease(s.feed.folder(), kNext);
         s.feed.put("latest-launcher.manifest", s.served("latest.manifest"));
     },
     UpdateState::Failed, kNotForThisLauncher},
    {"ManifestOfAnotherFeedWhoseFilesAreAbsentHere",
     [](Scene& s) {
         test::publishRelease(s.feed.folder(), kInstalled);
         const ServedFeed other;
         test::publishRelease(other.folder(), kNext);
         s.feed.put("latest.manifest", aw::test::readFile(other.folder() / "latest.manifest"));
     },
     UpdateState::Failed, Failure{FailureKind::FileUnavailable, 0, 404}, true, kDownloadsKept},
    {"ReSignedIdenticalReleaseIsAccepted",
     [](Scene& s) {
         test::publishRelease(s.feed.folder(), kInstalled);
         s.feed.put("latest.manifest",
                    aw::test::signedManifest(aw::test::sharedReleaseKey(), signedBody(kInstalled.manifest)));
     },
     UpdateState::UpToDate, std::nullopt},

    // Endless data: nothing the server sends is held or written past its limit.
    {"ManifestOfOneMebibytePlusOneByte",
     [](Scene& s) {
         test::publishRelease(s.feed.folder(), kNext);
         std::string manifest = s.served("latest.manifest");
         manifest.resize(kMaxManifestBytes + 1, '\n');
         s.feed.put("latest.manifest", manifest);
     },
     UpdateState::Failed, Failure{FailureKind::ManifestTooLarge}},
    {"FileBodyLongerThanListed",
     [](Scene& s) {
         test::publishRelease(s.feed.folder(), faultRelease());
         s.fileStore("chunked/" + std::to_string(kFaultFileSize + 1));
     },
     UpdateState::Failed, kTooLong, true, kDownloadsKept},
    {"FileBodyThatNeverEnds",
     [](Scene& s) {
         test::publishRelease(s.feed.folder(), faultRelease());
         s.fileStore("endless");
     },
     UpdateState::Failed, kTooLong, true, kDownloadsKept},
    {"ContentLengthThatDisagrees",
     [](Scene& s) {
         test::publishRelease(s.feed.folder(), faultRelease());
         s.fileStore("size/" + std::to_string(kFaultFileSize + 1));
     },
     UpdateState::Failed, Failure{FailureKind::ServedSizeMismatch}, true, kDownloadsKept},

    // Slow retrieval: a body slower than the receive time-out ends the job.
    {"BodyDrippingSlowerThanTheReceiveTimeOut",
     [](Scene& s) {
         test::publishRelease(s.feed.folder(), faultRelease());
         s.fileStore("drip/9000");
     },
     // WinHTTP's time-out is 12002; Wine reports the socket's 10060.
     UpdateState::Failed, Failure{FailureKind::FeedUnreachable, 12002}, true, kDownloadsKept, false,
     Failure{FailureKind::FeedUnreachable, 10060}},

    // Redirects: never followed, even to a feed that would be valid.
    {"Redirect301", [](Scene& s) { redirectTo(s, 301); }, UpdateState::Failed,
     Failure{FailureKind::ManifestUnavailable, 0, 301}},
    {"Redirect302", [](Scene& s) { redirectTo(s, 302); }, UpdateState::Failed,
     Failure{FailureKind::ManifestUnavailable, 0, 302}},
    {"Redirect307", [](Scene& s) { redirectTo(s, 307); }, UpdateState::Failed,
     Failure{FailureKind::ManifestUnavailable, 0, 307}},
    {"Redirect308", [](Scene& s) { redirectTo(s, 308); }, UpdateState::Failed,
     Failure{FailureKind::ManifestUnavailable, 0, 308}},

    // Paths: a signed manifest still cannot name a file outside the game's
    // own folders or one Windows would treat specially.
    {"PathWithDotDot",
     [](Scene& s) {
         serveSignedWith(s, {{"Engine/Content/../../AshgroveWardenLauncher.exe", "x"}});
     },
     UpdateState::Failed, kBadPath},
    {"AbsolutePath",
     [](Scene& s) {
         serveSignedWith(s, {{"/Engine/Content/x.bin", "x"}});
     },
     UpdateState::Failed, kOutOfScope},
    {"DrivePath",
     [](Scene& s) {
         serveSignedWith(s, {{"C:/Windows/System32/x.dll", "x"}});
     },
     UpdateState::Failed, kOutOfScope},
    {"Backslashes",
     [](Scene& s) {
         serveSignedWith(s, {{"Engine/Content/a\\..\\..\\x.bin", "x"}});
     },
     UpdateState::Failed, kBadPath},
    {"ColonOfAnAlternateDataStream",
     [](Scene& s) {
         serveSignedWith(s, {{"Engine/Content/p.bin:hidden", "x"}});
     },
     UpdateState::Failed, kBadPath},
    {"ReservedDeviceNameWithExtension",
     [](Scene& s) {
         serveSignedWith(s, {{"Engine/Binaries/Win64/CON.dll", "x"}});
     },
     UpdateState::Failed, kReservedName},
    {"ReservedPortNameWithExtensions",
     [](Scene& s) {
         serveSignedWith(s, {{"Engine/Content/lpt1.tar.gz", "x"}});
     },
     UpdateState::Failed, kReservedName},
    {"TrailingDot",
     [](Scene& s) {
         serveSignedWith(s, {{"Engine/Content/x.bin.", "x"}});
     },
     UpdateState::Failed, kBadPath},
    {"TrailingSpace",
     [](Scene& s) {
         serveSignedWith(s, {{"Engine/Content/x.bin ", "x"}});
     },
     UpdateState::Failed, kBadPath},
    {"SavedFolder",
     [](Scene& s) {
         serveSignedWith(s, {{"AshgroveWarden/Content/Saved/slot1.sav", "x"}});
     },
     UpdateState::Failed, kBadPath},
    {"LogsFolder",
     [](Scene& s) {
         serveSignedWith(s, {{"Engine/Content/Logs/a.log", "x"}});
     },
     UpdateState::Failed, kBadPath},
    {"TheLaunchersOwnExecutable",
     [](Scene& s) {
         serveSignedWith(s, {{"AshgroveWardenLauncher.exe", "x"}});
     },
     UpdateState::Failed, kOutOfScope},
    {"AFileThatIsTheFolderOfAnother",
     [](Scene& s) {
         serveSignedWith(s, {{"Engine/Content/p.bin/inner.bin", "x"}});
     },
     UpdateState::Failed, Failure{FailureKind::PathConflict}},
    {"TwoPathsDifferingOnlyInCase",
     [](Scene& s) {
         serveSignedWith(s, {{"engine/content/P.BIN", "x"}});
     },
     UpdateState::Failed, Failure{FailureKind::ManifestDuplicateOrTooMany}},

    // The install tree itself: a link where the update would write through.
    {"LinkAtAFolderTheUpdateWritesThrough",
     [](Scene& s) { test::publishRelease(s.feed.folder(), kNext); },
     UpdateState::Failed,
     Failure{FailureKind::UnusableEntryInGameFolder},
     false,
     {},
     true},

    // Damaged state: refused with nothing moved and the records kept for a person to see.
    {"TruncatedJournal",
     [](Scene& s) {
         test::publishRelease(s.feed.folder(), kNext);
         const std::string journal = journalOfNext();
         s.writeState("active", journal.substr(0, journal.size() - 4));
     },
     UpdateState::Failed, Failure{FailureKind::JournalFormatInvalid}},
    {"OverLongJournal",
     [](Scene& s) {
         test::publishRelease(s.feed.folder(), kNext);
         std::string journal = journalOfNext();
         while (journal.size() <= kMaxJournalBytes) {
             journal += "D\t0\tEngine/Content/p.bin\n";
         }
         s.writeState("active", journal);
     },
     UpdateState::Failed, Failure{FailureKind::SmallFileDamaged}},
    {"ActiveAndCommittedBothPresent",
     [](Scene& s) {
         test::publishRelease(s.feed.folder(), kNext);
         s.writeState("active", journalOfNext());
         s.writeState("committed", journalOfNext());
     },
     UpdateState::Failed, Failure{FailureKind::JournalConflict}},
    {"StoredManifestNoLongerVerifiesAfterTheKeyChanged",
     [](Scene& s) {
         const aw::test::TestReleaseKey otherKey = aw::test::makeReleaseKey();
         aw::test::publishGame(s.feed.folder(), otherKey, kNext.number, kNext.version, kNext.files);
         test::writeFeedSettings(s.root, s.feed.url(), otherKey.publicKeyHex);
         s.settingsWritten = true;
     },
     UpdateState::Failed, kAlteredSignature},
    {"CandidateManifestAlteredOnDisk",
     [](Scene& s) {
         const Release served = test::publishRelease(s.feed.folder(), kNext);
         std::string candidate = served.manifest;
         candidate.replace(candidate.find("1.6.0"), 5, "1.6.1");
         test::stageDownloads(s.root, served, test::planBetween(kInstalled, served));
         s.writeState("candidate.manifest", candidate);
     },
     UpdateState::Failed, kAlteredSignature, true},
};

void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

// The state records that differ, apart from those the row may keep. The
// record of verified files is what any check that compared the game found
// on disk, whatever the feed: the feed names no path in it that its signed
// manifest did not.
std::string stateChanges(const Tree& before, const Tree& after, const std::set<std::string>& kept)
{
    const auto isKept = [&](const std::string& path) {
        if (path == "verified-files") {
            return true;
        }
        for (const std::string& allowed : kept) {
            if (path == allowed || (allowed.back() == '/' && path.rfind(allowed, 0) == 0)) {
                return true;
            }
        }
        return false;
    };
    Tree b;
    Tree a;
    for (const auto& [path, content] : before) {
        if (!isKept(path)) {
            b[path] = content;
        }
    }
    for (const auto& [path, content] : after) {
        if (!isKept(path)) {
            a[path] = content;
        }
    }
    return test::treeDifference(a, b);
}

std::filesystem::path linkedInstall()
{
    const char* fixture = std::getenv("AW_LINK_FIXTURE");
    return aw::test::hostPath(fixture != nullptr ? fixture : "") / "linked-install";
}

class HostileFeed : public ::testing::TestWithParam<Row> {
protected:
    UpdateSnapshot run(void (UpdateController::*start)())
    {
        (controller.*start)();
        test::waitForRest(controller, 60000);
        return controller.snapshot();
    }

    TempDir dir;
    UpdateController controller;
};

TEST_P(HostileFeed, IsRefusedWithTheGameAndTheStateDirectoryUnchanged)
{
    const Row& row = GetParam();
    Scene scene;
    scene.root = row.linkedInstall ? linkedInstall() : dir.path();
    if (row.linkedInstall) {
        ASSERT_TRUE(std::filesystem::is_directory(scene.root / "Engine" / "Content")) << "the link fixture is missing";
    }
    scene.url = scene.feed.url();
    test::plantInstall(scene.root, kInstalled);
    row.prepare(scene);
    if (!scene.settingsWritten) {
        test::writeFeedSettings(scene.root, scene.url, aw::test::sharedReleaseKey().publicKeyHex);
    }
    controller.installRoot = scene.root.wstring();

    const Tree gameBefore = test::gameTreeOf(scene.root);
    const Tree stateBefore = test::stateTreeOf(scene.root);
    // The link's far side, which the game tree's walk does not enter.
    const std::filesystem::path aside = scene.root / ".." / "aside";
    const Tree asideBefore = row.linkedInstall ? test::gameTreeOf(aside) : Tree{};

    UpdateSnapshot result = run(&UpdateController::startCheck);
    EXPECT_EQ(result.state == UpdateState::UpdateAvailable, row.installs)
        << "the check ended in " << result.state << ": " << testing::PrintToString(result.failure);
    if (result.state == UpdateState::UpdateAvailable) {
        result = run(&UpdateController::startInstall);
    }
    EXPECT_TRUE(aw::test::snapshotIs(result, row.ends));
    if (!row.wineRefusal || result.failure != row.wineRefusal) {
        EXPECT_EQ(result.failure, row.refusal);
    }

    EXPECT_EQ(test::gameTreeOf(scene.root), gameBefore)
        << test::treeDifference(test::gameTreeOf(scene.root), gameBefore);
    EXPECT_EQ(stateChanges(stateBefore, test::stateTreeOf(scene.root), row.kept), "");
    if (row.linkedInstall) {
        EXPECT_EQ(test::gameTreeOf(aside), asideBefore);
    }
    // A redirect's target was never asked for.
    if (scene.url.find(L"/redirect/") != std::wstring::npos) {
        for (const std::string& request : aw::test::faultRequests()) {
            EXPECT_NE(request.rfind("/feed/" + scene.feedName() + "/", 0), 0u) << request;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileFeed, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& rowInfo) { return std::string(rowInfo.param.name); });

// The redirects' target is a feed the launcher would accept: served directly
// through the same fault server, the check finds the release.
TEST(HostileFeedServers, TheRedirectTargetIsAValidFeed)
{
    TempDir dir;
    Scene scene;
    scene.root = dir.path();
    test::plantInstall(scene.root, kInstalled);
    test::publishRelease(scene.feed.folder(), kNext);
    test::writeFeedSettings(scene.root, aw::test::faultUrl("feed/" + scene.feedName() + "/pass"),
                            aw::test::sharedReleaseKey().publicKeyHex);
    UpdateController controller;
    controller.installRoot = scene.root.wstring();
    controller.startCheck();
    test::waitForRest(controller, 60000);
    EXPECT_TRUE(aw::test::snapshotIs(controller.snapshot(), UpdateState::UpdateAvailable))
        << testing::PrintToString(controller.snapshot().failure);
}

// The user's cancel ends a download stalled mid-body within one receive
// time-out: the blocked read is not interrupted, the flag is seen after it.
TEST(HostileFeedCancel, EndsAStalledDownloadWithinOneReceiveTimeOut)
{
    constexpr ULONGLONG kReceiveTimeOutMs = 8000;
    TempDir dir;
    Scene scene;
    scene.root = dir.path();
    test::plantInstall(scene.root, kInstalled);
    test::publishRelease(scene.feed.folder(), faultRelease());
    scene.fileStore("drip/600000");
    test::writeFeedSettings(scene.root, scene.url, aw::test::sharedReleaseKey().publicKeyHex);
    const Tree gameBefore = test::gameTreeOf(scene.root);

    UpdateController controller;
    controller.installRoot = scene.root.wstring();
    controller.startCheck();
    ASSERT_TRUE(aw::test::endsIn(controller, UpdateState::UpdateAvailable, 60000))
        << testing::PrintToString(controller.snapshot().failure);
    controller.startInstall();
    // The file's request has arrived: from here on the body stalls (under
    // Wine the first read waits for more than the one byte that came).
    const std::string fileRequest = "/feed/" + scene.feedName() + "/drip/600000/files/";
    const auto requested = [&] {
        for (const std::string& request : aw::test::faultRequests()) {
            if (request.rfind(fileRequest, 0) == 0) {
                return true;
            }
        }
        return false;
    };
    const ULONGLONG deadline = ::GetTickCount64() + 30000;
    while (!requested() && ::GetTickCount64() < deadline) {
        ::Sleep(20);
    }
    ASSERT_TRUE(aw::test::snapshotIs(controller.snapshot(), UpdateState::Downloading));
    // Well inside the stalled read.
    ::Sleep(1000);
    const ULONGLONG cancelled = ::GetTickCount64();
    controller.cancel();
    const UpdateState ended = test::waitForRest(controller, 60000);
    const ULONGLONG took = ::GetTickCount64() - cancelled;
    std::printf("cancel of a stalled download: %llu ms (receive time-out %llu ms)\n", took, kReceiveTimeOutMs);
    EXPECT_EQ(ended, UpdateState::Cancelled);
    EXPECT_EQ(controller.snapshot().failure, std::nullopt);
    EXPECT_LE(took, kReceiveTimeOutMs);
    EXPECT_EQ(test::gameTreeOf(scene.root), gameBefore);
}

}  // namespace
}  // namespace aw::update
