// The whole install under crashes, against the HTTPS feed: the install job
// of a release with additions, replacements and deletions in nested folders
// plus a new launcher, run by the controller in a driver process that ends
// itself right after each of its durable file steps, or at random times
// (downloads included). The check before it writes nothing, so it starts
// from the manifests a check would have accepted. A fresh process recovers each time; the folder must
// then hold exactly the old release or exactly the new one, an undo must
// leave every download in place (nginx's access log shows nothing fetched
// again), and after a finish the next check must find nothing to do.
//
// AW_RANDOM_KILLS sets the number of random kills (tools/crash-soak.sh runs
// thousands); AW_CRASH_SEED replays the random times of an earlier run.
#include "support/crash_suite.h"
#include "support/engine_test_helpers.h"
#include "support/feed_server.h"
#include "support/job_outcome.h"
#include "support/support_log_files.h"
#include "support/temp_dir.h"
#include "support/test_releases.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

namespace aw::update {
namespace {

using aw::test::TempDir;
using test::DriverRun;
using test::environmentNumber;
using test::OnDisk;
using test::quoted;
using test::runDriver;

test::CrashTally tally{"whole update"};

constexpr std::uint64_t kNewLauncherRelease = 2026112803;

class UpdateCrash : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::plantInstall(prepared.path(), kOld);
        test::writeFeedSettings(prepared.path(), feed.url(), aw::test::sharedReleaseKey().publicKeyHex);
        served = test::publishRelease(feed.folder(), kNew);
        aw::test::publishLauncher(feed.folder(), aw::test::sharedReleaseKey(), kNewLauncherRelease, "1.0.3",
                                  aw::test::launcherBytes(300000, 'n'));
    }

    std::filesystem::path freshInstall(const TempDir& scratch) const
    {
        return test::freshCopy(prepared.path(), scratch);
    }

    // The install job in a driver process, after a check that accepted the
    // feed's manifests; it ends itself after durable step `killAfterStep` or
    // `killAfterMs` milliseconds (0: never).
    DriverRun install(const std::filesystem::path& root, std::uint64_t killAfterStep,
                      std::uint64_t killAfterMs = 0) const
    {
        std::wstring arguments = L"install " + quoted(root) + L" " + quoted(feed.folder() / L"latest.manifest") + L" " +
                                 quoted(feed.folder() / L"latest-launcher.manifest") + L" " +
                                 std::to_wstring(killAfterStep);
        if (killAfterMs != 0) {
            arguments += L" " + std::to_wstring(killAfterMs);
        }
        // A timed kill that hangs (see DriverRun::endedByHarness) costs
        // half a minute, not the whole minute.
        return runDriver(arguments, killAfterMs != 0 ? static_cast<DWORD>(killAfterMs) + 30000 : 60000);
    }

    // The files/ requests nginx logged since the last call.
    std::vector<std::string> fetchedFiles() { return feed.filesFetchedSince(seenRequests); }

    // A check, and the install when it finds something, by a controller of
    // this process.
    static UpdateSnapshot updateHere(const std::filesystem::path& root, bool installToo)
    {
        UpdateController controller;
        controller.installRoot = root.wstring();
        controller.startCheck();
        if (test::waitForRest(controller, 120000) == UpdateState::UpdateAvailable && installToo) {
            controller.startInstall();
            test::waitForRest(controller, 120000);
        }
        return controller.snapshot();
    }

    // Recovers a killed install, at the start of a fresh launcher process or
    // in this one, and judges the folder. After a finish, the launcher is
    // swapped as the replacement worker would, and the next check must find
    // nothing to do. After an undo, the next update must fetch nothing
    // (unless the caller goes on from the folder instead).
    OnDisk recoverAndJudge(const std::filesystem::path& root, bool inFreshProcess, bool undone, bool followUndo,
                           const std::string& context)
    {
        ++tally.recoveries;
        if (inFreshProcess) {
            const DriverRun recovery = test::recoverInStartUpProcess(root);
            EXPECT_EQ(recovery.exitCode, 0u) << context;
            EXPECT_TRUE(aw::test::driverEndedIn(recovery, UpdateState::NotChecked))
                << context << ": " << recovery.message;
        } else {
            UpdateController controller;
            controller.open(root.wstring());
            EXPECT_TRUE(aw::test::endsIn(controller, UpdateState::NotChecked, 60000))
                << context << ": " << aw::test::messageOf(controller.snapshot());
        }
        const OnDisk onDisk = tally.judge(root, kOld, served, context);
        if (onDisk == OnDisk::NewRelease) {
            aw::test::writeFile(root / test::kLauncherName,
                                aw::test::readFile(root / (std::string(test::kStateDir) + "launcher.part")));
            const UpdateSnapshot check = updateHere(root, false);
            EXPECT_TRUE(aw::test::snapshotIs(check, UpdateState::UpToDate))
                << context << ": " << aw::test::messageOf(check);
        } else if (onDisk == OnDisk::OldRelease && undone && followUndo) {
            fetchedFiles();
            const UpdateSnapshot again = updateHere(root, true);
            EXPECT_TRUE(aw::test::snapshotIs(again, UpdateState::LauncherRestartPending))
                << context << ": " << aw::test::messageOf(again);
            EXPECT_EQ(fetchedFiles(), std::vector<std::string>{}) << context;
            EXPECT_EQ(test::releaseOnDisk(root, kOld, served), OnDisk::NewRelease) << context;
        }
        return onDisk;
    }

    const test::Release& kOld = test::crashOldRelease();
    const test::Release& kNew = test::crashNewRelease();
    aw::test::ServedFeed feed;
    TempDir prepared;
    test::Release served;  // kNew with the manifest the feed serves
    std::size_t seenRequests = 0;
};

TEST_F(UpdateCrash, InstallJobKilledAfterEveryStep)
{
    TempDir calibration;
    const DriverRun whole = install(freshInstall(calibration), 0);
    ASSERT_TRUE(aw::test::driverEndedIn(whole, UpdateState::LauncherRestartPending)) << whole.output;
    ASSERT_GT(whole.steps, 20u);
    // The kills below land inside a build from the old pak's chunks too.
    const std::string& pak = kNew.files.at("AshgroveWarden/Content/Paks/base.pak");
    std::uint64_t pakServed = 0;
    for (const aw::test::ServedRequest& request : feed.requests()) {
        if (request.path.find("/files/" + aw::test::sha256Hex(pak)) != std::string::npos) {
            pakServed += request.bytesSent;
        }
    }
    ASSERT_GT(pakServed, 0u);
    ASSERT_LT(pakServed, pak.size() / 2);

    for (std::uint64_t k = 1; k <= whole.steps; ++k) {
        TempDir scratch;
        const auto root = freshInstall(scratch);
        const DriverRun killed = install(root, k);
        ++tally.killPoints;
        ASSERT_EQ(killed.exitCode, test::kDriverKilled) << "step " << k << "\n" << killed.output;
        recoverAndJudge(root, true, test::journalPresent(root, "active"), true,
                        "install killed after step " + std::to_string(k));
    }
}

// What the support log of the launcher that starts after a kill says: an
// install killed among its moves is undone, one killed after its commit is
// finished, each with the job that did it.
TEST_F(UpdateCrash, TheRecoveryAfterAKillSaysWhatItDidInTheSupportLog)
{
    struct Row {
        const char* journal;
        std::vector<test::ExpectedEvent> expected;
    };
    const Row rows[] = {
        {"active",
         {{"job.start", {"kind=recovery"}},
          {"recovery.undo", {"why=unfinished-install", "actions="}},
          {"recovery.undo.done", {}},
          {"job.end", {"state=not-checked"}}}},
        {"committed",
         {{"job.start", {"kind=recovery"}},
          {"recovery.finish", {"why=committed-install", "actions="}},
          {"install.finished", {}},
          {"job.end", {"state=not-checked"}}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.journal);
        // The first step after which the install leaves that journal.
        bool found = false;
        for (std::uint64_t k = 1; k < 200 && !found; ++k) {
            TempDir scratch;
            const auto root = freshInstall(scratch);
            const DriverRun killed = install(root, k);
            ASSERT_EQ(killed.exitCode, test::kDriverKilled) << "step " << k << "\n" << killed.output;
            if (!test::journalPresent(root, row.journal) ||
                (std::string(row.journal) == "active" && test::journalPresent(root, "committed"))) {
                continue;
            }
            found = true;
            const auto folder = aw::test::freshSupportLogFolder(std::string("scenario-recovery-") + row.journal);
            {
                aw::SupportLogSession log(aw::test::supportLogOptions(folder, aw::LogWriting::Queued));
                UpdateController controller;
                controller.open(root.wstring());
                EXPECT_TRUE(aw::test::endsIn(controller, UpdateState::NotChecked, 60000))
                    << aw::test::messageOf(controller.snapshot());
            }
            const std::vector<std::string> lines = aw::test::supportLogLines(folder);
            EXPECT_EQ(aw::test::missingEvents(lines, row.expected), std::vector<std::string>{}) << "step " << k;
        }
        EXPECT_TRUE(found);
    }
}

// Each kill leaves the folder to the next update, as a user who starts the
// launcher again would: downloads resume, recoveries pile up on each other's
// work. A folder that reached the new release starts over from the old one.
TEST_F(UpdateCrash, WholeInstallsKilledAtRandomTimes)
{
    const unsigned long long wanted = environmentNumber("AW_RANDOM_KILLS", 200);
    const unsigned long long seed = environmentNumber("AW_CRASH_SEED", std::random_device{}());
    std::printf("random kills: %llu wanted, seed %llu (AW_CRASH_SEED replays it)\n", wanted, seed);
    std::mt19937_64 random(seed);

    auto scratch = std::make_unique<TempDir>();
    auto root = freshInstall(*scratch);
    const DriverRun whole = install(root, 0);
    ASSERT_TRUE(aw::test::driverEndedIn(whole, UpdateState::LauncherRestartPending)) << whole.output;
    std::uniform_int_distribution<ULONGLONG> killTime(1, whole.elapsedMs);

    bool startOver = true;
    bool mustFetchNothing = false;
    for (unsigned long long run = 0; tally.randomKills < static_cast<int>(wanted) && run < 4 * wanted; ++run) {
        if (startOver) {
            scratch = std::make_unique<TempDir>();
            root = freshInstall(*scratch);
            startOver = false;
        }
        const ULONGLONG killAfterMs = killTime(random);
        const std::string context =
            "run " + std::to_string(run) + " killed after " + std::to_string(killAfterMs) + " ms";
        fetchedFiles();
        const DriverRun killed = install(root, 0, killAfterMs);
        if (mustFetchNothing) {
            EXPECT_EQ(fetchedFiles(), std::vector<std::string>{}) << context << ", after an undo";
            mustFetchNothing = false;
        }
        if (killed.endedByHarness) {
            std::printf("%s: the driver hung after its kill time and was ended by the harness\n", context.c_str());
        } else if (killed.exitCode != test::kDriverKilled) {
            // It finished first.
            EXPECT_TRUE(aw::test::driverEndedIn(killed, UpdateState::LauncherRestartPending))
                << context << ", exit code " << killed.exitCode << ": " << killed.output;
            EXPECT_EQ(test::releaseOnDisk(root, kOld, served), OnDisk::NewRelease) << context;
            startOver = true;
            continue;
        }
        ++tally.randomKills;
        const bool undone = test::journalPresent(root, "active");
        const OnDisk onDisk = recoverAndJudge(root, false, undone, false, context);
        mustFetchNothing = onDisk == OnDisk::OldRelease && undone;
        startOver = onDisk != OnDisk::OldRelease;
        if (HasFailure()) {
            break;
        }
    }
    EXPECT_EQ(tally.randomKills, static_cast<int>(wanted));
}

// The same over a feed whose every file, and every chunk index, breaks off
// its first answer: each kill may land inside a retry's pause as well as a
// transfer, and the folder is still exactly one release after each
// recovery. Each run asks under a mark of its own, so that every run meets
// the broken answers afresh.
TEST_F(UpdateCrash, InstallsOverAFeedThatDropsEachFirstAnswerKilledAtRandomTimes)
{
    const unsigned long long wanted = environmentNumber("AW_FLAKY_FEED_KILLS", 30);
    const unsigned long long seed = environmentNumber("AW_CRASH_SEED", std::random_device{}());
    std::printf("random kills over a flaky feed: %llu wanted, seed %llu\n", wanted, seed);
    std::mt19937_64 random(seed);
    const std::string flakyFeed = "feed/" + feed.folder().filename().string() + "/flaky/1/hangup/";
    int marks = 0;
    const auto askAfresh = [&](const std::filesystem::path& root) {
        const std::string mark =
            "flaky-crash-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(marks++);
        test::writeFeedSettings(root, aw::test::faultUrl(flakyFeed + mark), aw::test::sharedReleaseKey().publicKeyHex);
    };

    auto scratch = std::make_unique<TempDir>();
    auto root = freshInstall(*scratch);
    askAfresh(root);
    const DriverRun whole = install(root, 0);
    ASSERT_TRUE(aw::test::driverEndedIn(whole, UpdateState::LauncherRestartPending)) << whole.output;
    ASSERT_NE(whole.output.find("download.retry"), std::string::npos) << "no retry was needed:\n" << whole.output;
    std::uniform_int_distribution<ULONGLONG> killTime(1, whole.elapsedMs);

    bool startOver = true;
    int flakyKills = 0;
    for (unsigned long long run = 0; flakyKills < static_cast<int>(wanted) && run < 4 * wanted; ++run) {
        if (startOver) {
            scratch = std::make_unique<TempDir>();
            root = freshInstall(*scratch);
            startOver = false;
        }
        askAfresh(root);
        const ULONGLONG killAfterMs = killTime(random);
        const std::string context =
            "flaky run " + std::to_string(run) + " killed after " + std::to_string(killAfterMs) + " ms";
        const DriverRun killed = install(root, 0, killAfterMs);
        if (killed.endedByHarness) {
            std::printf("%s: the driver hung after its kill time and was ended by the harness\n", context.c_str());
        } else if (killed.exitCode != test::kDriverKilled) {
            EXPECT_TRUE(aw::test::driverEndedIn(killed, UpdateState::LauncherRestartPending))
                << context << ", exit code " << killed.exitCode;
            EXPECT_EQ(test::releaseOnDisk(root, kOld, served), OnDisk::NewRelease) << context;
            startOver = true;
            continue;
        }
        ++flakyKills;
        ++tally.randomKills;
        const OnDisk onDisk = recoverAndJudge(root, false, test::journalPresent(root, "active"), false, context);
        startOver = onDisk != OnDisk::OldRelease;
        if (HasFailure()) {
            break;
        }
    }
    EXPECT_EQ(flakyKills, static_cast<int>(wanted));
}

}  // namespace
}  // namespace aw::update
