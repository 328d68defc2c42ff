// The replacement worker's swap of the launcher executable in a process the
// test kills (install_crash_driver.cpp, "swap"): after every durable step,
// at random times and while the new launcher has not answered yet. The
// judge: exactly one complete launcher, the old or the new byte for byte;
// after the next start a backup only while the swap is unconfirmed; and the
// release the records and the executable make effective is the one on disk.
//
// AW_RANDOM_KILLS sets the number of random kills (tools/crash-soak.sh runs
// more); AW_CRASH_SEED replays the random times of an earlier run.
#include "replacement_processes.h"
#include "support/crash_suite.h"
#include "support/engine_test_helpers.h"
#include "support/file_event_watch.h"
#include "support/test_releases.h"
#include "update/core/durable_steps.h"
#include "update/core/state_directory.h"
#include "update/manifest/launcher_build.h"
#include "update/selfupdate/launcher_staging.h"
#include "update/selfupdate/replacement_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <string>

namespace aw::test {
namespace {

namespace fs = std::filesystem;

const std::uint64_t kNewRelease = kBuiltInLauncherRelease + 1;

CrashTally& tally()
{
    static CrashTally counts{"worker_crash_tests"};
    return counts;
}

// How the stand-in new launcher (fake_probe.exe under the launcher's name)
// behaves, as "fake_probe.ini" beside it says.
struct NewLauncher {
    const char* name;
    const char* answers;
    int outcome;  // what an unkilled swap returns
};
const NewLauncher kOpens{"a new launcher that opens", "signal=1\n", static_cast<int>(SwapOutcome::Confirmed)};
const NewLauncher kEndsFirst{"a new launcher that ends first", "", static_cast<int>(SwapOutcome::RolledBack)};

class WorkerCrash : public ::testing::Test {
protected:
    WorkerCrash()
        : old_(launcherBytes(64 * 1024, 'O')), new_(readFile(binDir().parent_path() / L"fakes" / L"fake_probe.exe"))
    {
    }

    // An install as the worker finds it: the old executable, the feed
    // settings, the candidate record and the staged new launcher.
    fs::path prepare(const TempDir& folder, const NewLauncher& launcher)
    {
        const fs::path root = folder / L"install";
        writeFile(root / kLauncherExecutable, old_);
        writeFile(root / L"fake_probe.ini", launcher.answers);
        writeFile(stateDir(root) / L"source.ini", "[Update]\r\nFeedUrl=https://localhost/feed/\r\nPublicKey=" +
                                                      sharedReleaseKey().publicKeyHex + "\r\n");
        candidate_ =
            signedManifest(sharedReleaseKey(), "AshgroveWarden-Launcher/1\t" + std::to_string(kNewRelease) +
                                                   "\t1.0.2\n" + sha256Hex(new_) + "\t" + std::to_string(new_.size()) +
                                                   "\tAshgroveWardenLauncher.exe\n");
        writeFile(stateDir(root) / kLauncherCandidateRecord, candidate_);
        writeFile(stateDir(root) / kLauncherStagingFile, new_);
        return root;
    }

    static DriverRun swapInDriver(const fs::path& root, std::uint64_t killAfter, ULONGLONG killAfterMs = 0)
    {
        std::wstring arguments = L"swap " + quoted(root) + L" " + std::to_wstring(killAfter);
        if (killAfterMs != 0) {
            arguments += L" " + std::to_wstring(killAfterMs);
        }
        return runDriver(arguments, killAfterMs != 0 ? static_cast<DWORD>(killAfterMs) + 30000 : 60000);
    }

    // Judges the install a killed worker left, then starts the launcher's
    // start-up once and judges again.
    void judge(const fs::path& root, const std::string& context)
    {
        SCOPED_TRACE(context);
        const std::string executable = readFile(root / kLauncherExecutable);
        if (executable != old_ && executable != new_) {
            ++tally().neither;
            ADD_FAILURE() << "the executable is neither launcher (" << executable.size() << " bytes)";
            return;
        }
        const DriverRun next = recoverInStartUpProcess(root);
        ++tally().recoveries;
        EXPECT_EQ(next.exitCode, 0u) << next.output;
        EXPECT_EQ(next.state, static_cast<int>(update::UpdateState::NotChecked)) << next.output;
        EXPECT_EQ(readFile(root / kLauncherExecutable), executable) << "the start changed the executable";

        const fs::path installed = stateDir(root) / kLauncherInstalledRecord;
        const bool confirmed = fs::exists(installed) && readFile(installed) == candidate_;
        EXPECT_FALSE(confirmed && fs::exists(stateDir(root) / kLauncherBackupFile))
            << "a backup outlived the confirmation";
        const std::atomic<bool> neverCancelled{false};
        const std::optional<update::ReleaseManifest> effective =
            update::effectiveLauncherManifest(root.wstring(), sharedReleaseKey().verifying(), neverCancelled);
        if (executable == new_) {
            ++tally().newRelease;
            EXPECT_TRUE(effective && effective->releaseNumber == kNewRelease) << "the new launcher does not count";
        } else {
            ++tally().oldRelease;
            EXPECT_FALSE(effective) << "the old launcher counts as release " << effective->releaseNumber;
        }
    }

    std::string old_;
    std::string new_;
    std::string candidate_;
};

TEST_F(WorkerCrash, SwapKilledAfterEveryStep)
{
    for (const NewLauncher& launcher : {kOpens, kEndsFirst}) {
        SCOPED_TRACE(launcher.name);
        TempDir prepared;
        const fs::path source = prepare(prepared, launcher);
        std::uint64_t steps = 0;
        {
            TempDir scratch;
            const fs::path root = freshCopy(source, scratch);
            const DriverRun whole = swapInDriver(root, 0);
            ASSERT_EQ(whole.exitCode, 0u) << whole.output;
            ASSERT_EQ(whole.state, launcher.outcome) << whole.output;
            // The backup, the new executable and the record with the
            // backup's deletion; or the backup, the new executable, the
            // re-staged copy and the old executable back.
            ASSERT_GE(whole.steps, 4u);
            steps = whole.steps;
            judge(root, "not killed");
        }
        for (std::uint64_t k = 1; k <= steps; ++k) {
            TempDir scratch;
            const fs::path root = freshCopy(source, scratch);
            const DriverRun run = swapInDriver(root, k);
            ASSERT_EQ(run.exitCode, kDriverKilled) << "step " << k << "\n" << run.output;
            ++tally().killPoints;
            judge(root, "killed after step " + std::to_string(k));
        }
    }
}

TEST_F(WorkerCrash, SwapKilledAtRandomTimes)
{
    const unsigned long long wanted = environmentNumber("AW_RANDOM_KILLS", 16);
    const unsigned long long seed = environmentNumber("AW_CRASH_SEED", std::random_device{}());
    std::printf("random kills: %llu wanted, seed %llu (AW_CRASH_SEED replays it)\n", wanted, seed);
    std::mt19937_64 random(seed);
    for (const NewLauncher& launcher : {kOpens, kEndsFirst}) {
        SCOPED_TRACE(launcher.name);
        TempDir prepared;
        const fs::path source = prepare(prepared, launcher);
        ULONGLONG wholeMs = 0;
        {
            TempDir scratch;
            const DriverRun whole = swapInDriver(freshCopy(source, scratch), 0);
            ASSERT_EQ(whole.state, launcher.outcome) << whole.output;
            wholeMs = whole.elapsedMs;
        }
        std::uniform_int_distribution<ULONGLONG> killTime(1, wholeMs + 1);
        for (unsigned long long n = 0; n < wanted / 2; ++n) {
            TempDir scratch;
            const fs::path root = freshCopy(source, scratch);
            const ULONGLONG at = killTime(random);
            const DriverRun run = swapInDriver(root, 0, at);
            if (run.endedByHarness) {
                std::printf("killed %llu ms after its start: the driver hung and was ended by the harness\n", at);
                ++tally().randomKills;
            } else if (run.exitCode == kDriverKilled) {
                ++tally().randomKills;
            } else {
                ASSERT_EQ(run.exitCode, 0u) << run.output;
            }
            judge(root, "killed " + std::to_string(at) + " ms after its start");
        }
    }
}

// The old launcher's hand-over copies itself into "launcher-worker.exe" and
// starts the copy: killed after any of its steps, the launcher and the
// records are as they were, the worker copy is whole or absent, and the
// next start is an ordinary one. The launcher here is the stand-in, so that
// its copy can run as the worker (and ends at once).
TEST_F(WorkerCrash, HandOverKilledAfterEveryStep)
{
    TempDir prepared;
    const fs::path source = prepare(prepared, kOpens);
    writeFile(source / kLauncherExecutable, new_);
    std::uint64_t steps = 0;
    {
        TempDir scratch;
        const DriverRun whole = runDriver(L"handover " + quoted(freshCopy(source, scratch)) + L" 0");
        ASSERT_EQ(whole.exitCode, 0u) << whole.output;
        ASSERT_EQ(whole.state, 0) << whole.output;
        ASSERT_GE(whole.steps, 1u);
        steps = whole.steps;
    }
    for (std::uint64_t k = 1; k <= steps; ++k) {
        TempDir scratch;
        const fs::path root = freshCopy(source, scratch);
        const DriverRun run = runDriver(L"handover " + quoted(root) + L" " + std::to_wstring(k));
        ASSERT_EQ(run.exitCode, kDriverKilled) << "step " << k << "\n" << run.output;
        ++tally().killPoints;
        const fs::path worker = stateDir(root) / kLauncherWorkerCopy;
        EXPECT_TRUE(!fs::exists(worker) || readFile(worker) == new_) << "a torn worker copy after step " << k;
        EXPECT_EQ(readFile(stateDir(root) / kLauncherCandidateRecord), candidate_);
        EXPECT_EQ(readFile(stateDir(root) / kLauncherStagingFile), new_);
        judge(root, "hand-over killed after step " + std::to_string(k));
    }
}

// The processes the driver started that still run.
std::vector<DWORD> runningChildren(DWORD parentId)
{
    std::vector<DWORD> running;
    for (const DWORD id : childProcessIds(parentId, kLauncherExecutable)) {
        const UniqueHandle process(::OpenProcess(SYNCHRONIZE, FALSE, id));
        if (process && ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) {
            running.push_back(id);
        }
    }
    return running;
}

// Killed while the new launcher has not answered, the worker takes it along:
// no process is left behind, suspended or not, to hold the executable.
TEST_F(WorkerCrash, AWorkerKilledBeforeTheAnswerLeavesNoNewLauncherBehind)
{
    TempDir folder;
    const fs::path root = prepare(folder, {"a new launcher that never answers", "sleep_ms=30000\n", 2});
    ChildProcess worker;
    ASSERT_TRUE(worker.start(binDir() / L"install_crash_driver.exe", L"swap " + quoted(root) + L" 0"));
    const ULONGLONG deadline = ::GetTickCount64() + 20000;
    while (!fs::exists(root / L"probe_runs.log") && ::GetTickCount64() < deadline) {
        ::Sleep(20);
    }
    ASSERT_TRUE(fs::exists(root / L"probe_runs.log")) << "the new launcher never started";
    ASSERT_EQ(runningChildren(worker.id()).size(), 1u);
    worker.terminate();
    ++tally().killPoints;

    const ULONGLONG gone = ::GetTickCount64() + 5000;
    while (!runningChildren(worker.id()).empty() && ::GetTickCount64() < gone) {
        ::Sleep(50);
    }
    EXPECT_EQ(runningChildren(worker.id()), std::vector<DWORD>{}) << "the new launcher outlived its worker";
    judge(root, "killed while the new launcher ran");
}

// Once it has answered, the new launcher is free: it outlives the worker
// that ends after recording it.
TEST_F(WorkerCrash, ANewLauncherThatAnsweredOutlivesTheWorker)
{
    TempDir folder;
    const fs::path root = prepare(folder, {"a new launcher that opens and stays", "signal=1\nsleep_ms=5000\n", 0});
    ChildProcess worker;
    ASSERT_TRUE(worker.start(binDir() / L"install_crash_driver.exe", L"swap " + quoted(root) + L" 0"));
    ASSERT_EQ(worker.waitExit(30000), 0u);
    EXPECT_EQ(runningChildren(worker.id()).size(), 1u) << "the new launcher ended with its worker";
    EXPECT_EQ(readFile(stateDir(root) / kLauncherInstalledRecord), candidate_);
    EXPECT_FALSE(fs::exists(stateDir(root) / kLauncherBackupFile));
}

// The worker's own writes (the backup, the record, the re-staged copy) are
// flushed before the renames that make them count, and every rename,
// the new executable's included, is written through.
TEST_F(WorkerCrash, TheSwapFlushesWhatItWritesBeforeItsRenames)
{
    for (const NewLauncher& launcher : {kOpens, kEndsFirst}) {
        SCOPED_TRACE(launcher.name);
        TempDir folder;
        const fs::path root = prepare(folder, launcher);
        FileEventWatch watch(fileIdsUnder(root));
        update::SwapOutcome outcome = update::SwapOutcome::Unanswered;
        {
            update::ScopedDurableStepWatcher inPlace(watch);
            outcome = update::swapLauncherExecutable(root.wstring());
        }
        EXPECT_EQ(static_cast<int>(outcome), launcher.outcome);
        EXPECT_EQ(watch.faults(), std::vector<std::string>{});
        EXPECT_GE(watch.renamedTo().size(), 3u);
    }
}

}  // namespace
}  // namespace aw::test
