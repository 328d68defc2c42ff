// The launcher replacement: the old launcher's hand-over, the worker and the
// new launcher as real processes in a temporary install, and the worker's
// refusals, whose boxes the message-box seam shows to the test.
#include "common/command_line.h"
#include "common/support_log.h"
#include "replacement_processes.h"
#include "update/core/state_directory.h"
#include "update/selfupdate/launcher_release.h"

#include "shell/launcher_main.h"
#include "shell/main_window.h"
#include "shell/message_box.h"
#include "support/child_process.h"
#include "support/engine_test_helpers.h"
#include "support/fake_clock.h"
#include "support/job_outcome.h"
#include "support/support_log_files.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/test_releases.h"
#include "update/core/durable_steps.h"
#include "update/core/install_lock.h"
#include "update/install/update_plan.h"
#include "update/manifest/file_hash.h"
#include "update/manifest/signed_manifest.h"
#include "update/selfupdate/launcher_process.h"
#include "update/selfupdate/launcher_staging.h"
#include "update/selfupdate/replacement_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace aw::update {
namespace {

namespace fs = std::filesystem;
using aw::test::readFile;
using aw::test::writeFile;

const std::uint64_t kNewRelease = kBuiltInLauncherRelease + 1;
constexpr wchar_t kCaption[] = L"灰林守望启动器";
// Long enough for a launcher to open its window under a busy Wine.
constexpr DWORD kProcessTimeoutMs = 30000;

const aw::test::TestReleaseKey& releaseKey()
{
    return aw::test::sharedReleaseKey();
}

std::wstring handleText(HANDLE handle)
{
    return std::to_wstring(reinterpret_cast<std::uintptr_t>(handle));
}

std::wstring quoted(const std::wstring& text)
{
    return L"\"" + text + L"\"";
}

// A program that stands in for a new launcher that never opens: it ends at
// once, or, with "fake_probe.ini" beside it, after the sleep the file names.
// Each start is recorded, command line included, in "probe_runs.log" beside it.
std::string standInLauncher()
{
    return readFile(aw::test::binDir().parent_path() / L"fakes" / L"fake_probe.exe");
}

// Message boxes of this process, answered at once.
// The worker ends with exit code 1 and this sentence for the user; the
// engine itself never shows it.
void expectWorkerResult(const WorkerResult& result, const Failure& failure)
{
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.failure, failure);
}

class ObservedBoxes {
public:
    ObservedBoxes()
    {
        aw::setMessageBoxObserver([this](const aw::MessageBoxCall& call) {
            calls.push_back(call);
            return IDOK;
        });
    }
    ~ObservedBoxes() { aw::setMessageBoxObserver({}); }
    ObservedBoxes(const ObservedBoxes&) = delete;
    ObservedBoxes& operator=(const ObservedBoxes&) = delete;

    std::vector<aw::MessageBoxCall> calls;
};

// The install lock held by another thread, as another launcher holds it.
class LockHeldElsewhere {
public:
    explicit LockHeldElsewhere(const std::wstring& installRoot)
        : holder_([this, installRoot] {
              InstallLock lock = acquireInstallLock(installRoot, 0);
              held_.set_value();
              release_.get_future().wait();
          })
    {
        held_.get_future().wait();
    }
    ~LockHeldElsewhere()
    {
        release_.set_value();
        holder_.join();
    }
    LockHeldElsewhere(const LockHeldElsewhere&) = delete;
    LockHeldElsewhere& operator=(const LockHeldElsewhere&) = delete;

private:
    std::promise<void> held_;
    std::promise<void> release_;
    std::thread holder_;
};

// A temporary install with the built launcher as its launcher and feed
// settings that name the test key.
class LauncherReplacementTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        oldLauncher_ = readFile(aw::test::launcherExe());
        writeFile(executable(), oldLauncher_);
        writeFeedSettings();
    }

    std::wstring root() const { return install_.path().wstring(); }
    fs::path executable() const { return install_ / kLauncherExecutable; }
    fs::path state(const wchar_t* name) const { return install_ / L"AshgroveWarden" / L".launcher-state" / name; }

    static std::string launcherManifest(const std::string& file, std::uint64_t release,
                                        const aw::test::TestReleaseKey& signer = releaseKey())
    {
        return aw::test::signedManifest(signer, "AshgroveWarden-Launcher/1\t" + std::to_string(release) + "\t1.0.2\n" +
                                                    aw::test::sha256Hex(file) + "\t" + std::to_string(file.size()) +
                                                    "\tAshgroveWardenLauncher.exe\n");
    }

    // The records an install leaves for the worker: the candidate and the
    // downloaded executable. Returns the candidate record.
    std::string stage(const std::string& file, std::uint64_t release = kNewRelease)
    {
        const std::string record = launcherManifest(file, release);
        writeFile(state(kLauncherCandidateRecord), record);
        writeFile(state(kLauncherStagingFile), file);
        return record;
    }

    std::optional<ReleaseManifest> effectiveRelease() const
    {
        const std::atomic<bool> neverCancelled{false};
        return effectiveLauncherManifest(root(), releaseKey().verifying(), neverCancelled);
    }

    // The old executable is back, the backup gone, and the new one staged
    // again: a later check offers the candidate once more (the executable is
    // not its file) and the next install of it keeps "launcher.part" and
    // finds it complete by one local hash, without a download.
    void expectRolledBack(const std::string& newLauncher, const std::string& candidate) const
    {
        EXPECT_EQ(readFile(executable()), oldLauncher_);
        EXPECT_FALSE(fs::exists(state(kLauncherBackupFile)));
        EXPECT_FALSE(fs::exists(state(kLauncherInstalledRecord)));
        EXPECT_FALSE(fs::exists(state(L"launcher.part.tmp")));
        EXPECT_EQ(readFile(state(kLauncherCandidateRecord)), candidate);
        EXPECT_FALSE(effectiveRelease());

        const std::optional<ReleaseManifest> staged = loadStoredManifest(
            root(), kLauncherCandidateRecord, releaseKey().verifying(), ManifestKind::LauncherManifest);
        ASSERT_TRUE(staged);
        stageLauncherCandidate(root(), releaseKey().verifying(), *staged);
        EXPECT_EQ(readFile(state(kLauncherStagingFile)), newLauncher);
        const std::atomic<bool> neverCancelled{false};
        EXPECT_TRUE(fileMatches(state(kLauncherStagingFile).wstring(), staged->files.front(), neverCancelled));
    }

    struct HandOver {
        DWORD oldLauncherExit = STILL_ACTIVE;
        aw::UniqueHandle worker;
        DWORD workerId = 0;
    };

    // The old launcher's side in a process of its own: the hand-over starts
    // the worker, and the process ends once the test holds the worker.
    HandOver handOverFrom(const std::wstring& runningPath)
    {
        HandOver result;
        aw::UniqueHandle mayEnd = aw::test::createInheritableEvent();
        aw::test::ChildProcess oldLauncher;
        if (!oldLauncher.start(aw::test::binDir() / L"launcher_handover_driver.exe",
                               quoted(root()) + L" " + quoted(runningPath) + L" " + handleText(mayEnd.get()), true)) {
            return result;
        }
        result.worker = aw::test::waitForChildProcess(oldLauncher.id(), kLauncherWorkerCopy, 10000);
        result.workerId = ::GetProcessId(result.worker.get());
        ::SetEvent(mayEnd.get());
        result.oldLauncherExit = oldLauncher.waitExit(10000);
        return result;
    }

    // In this process: the worker's own path in the install and a handle to
    // an old launcher that has already ended (one per test, started once).
    WorkerResult replaceHere()
    {
        if (!endedLauncher_.handle()) {
            if (!endedLauncher_.start(aw::test::launcherExe(), L"--apply-launcher-update 0") ||
                endedLauncher_.waitExit(10000) != 1) {
                return {-1, {}};
            }
        }
        return replaceLauncher(state(kLauncherWorkerCopy).wstring(),
                               reinterpret_cast<std::uintptr_t>(endedLauncher_.handle()));
    }

    void writeFeedSettings() const
    {
        writeFile(state(L"source.ini"),
                  "[Update]\r\nFeedUrl=https://localhost/feed/\r\nPublicKey=" + releaseKey().publicKeyHex + "\r\n");
    }

    // Refusals never run the staged file: a small one keeps them quick.
    static std::string smallLauncher(char fill = 'Z') { return aw::test::launcherBytes(64 * 1024, fill); }

    aw::test::TempDir install_;
    std::string oldLauncher_;
    aw::test::ChildProcess endedLauncher_;
};

TEST_F(LauncherReplacementTest, ANewLauncherThatOpensIsRecordedAsInstalledAndTheBackupDropped)
{
    // The built launcher with bytes appended runs as before; its digest differs.
    const std::string newLauncher = oldLauncher_ + std::string(4096, 'Z');
    const std::string candidate = stage(newLauncher);

    // The running path differs from the install's launcher in letter case
    // and form only.
    const HandOver handOver = handOverFrom(root() + L"/AshgroveWarden/../ashgrovewardenlauncher.EXE");
    ASSERT_TRUE(handOver.worker);
    EXPECT_EQ(handOver.oldLauncherExit, 0u);
    EXPECT_EQ(aw::test::exitCodeWithin(handOver.worker.get(), kProcessTimeoutMs), 0u);

    EXPECT_EQ(readFile(executable()), newLauncher);
    EXPECT_EQ(readFile(state(kLauncherInstalledRecord)), candidate);
    EXPECT_FALSE(fs::exists(state(kLauncherBackupFile)));
    EXPECT_FALSE(fs::exists(state(kLauncherStagingFile)));
    EXPECT_EQ(readFile(state(kLauncherWorkerCopy)), oldLauncher_);
    const std::optional<ReleaseManifest> effective = effectiveRelease();
    ASSERT_TRUE(effective);
    EXPECT_EQ(effective->releaseNumber, kNewRelease);

    HWND window = aw::test::waitForChildWindow(handOver.workerId, kLauncherExecutable, aw::kWindowClassName, 5000);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(::IsWindowVisible(window));
    EXPECT_EQ(aw::test::closeWindowOfProcess(window, kProcessTimeoutMs), 0u);
}

TEST_F(LauncherReplacementTest, ANewLauncherThatEndsBeforeOpeningIsRolledBackAndTheOldOneOpensAgain)
{
    const std::string standIn = standInLauncher();
    const std::string candidate = stage(standIn);

    const HandOver handOver = handOverFrom(executable().wstring());
    ASSERT_TRUE(handOver.worker);
    EXPECT_EQ(handOver.oldLauncherExit, 0u);

    const aw::test::ShownMessageBox box = aw::test::waitForMessageBox(handOver.workerId, kProcessTimeoutMs);
    ASSERT_NE(box.window, nullptr);
    EXPECT_EQ(box.caption, kCaption);
    EXPECT_EQ(box.text, L"新版启动器无法启动，已恢复到旧版。");
    // Restarted before the box was shown: the old launcher's window.
    HWND restored =
        aw::test::waitForChildWindow(handOver.workerId, kLauncherExecutable, aw::kWindowClassName, kProcessTimeoutMs);
    EXPECT_NE(restored, nullptr);

    // The stand-in was started as the new launcher, with the event.
    const std::string runs = readFile(install_ / L"probe_runs.log");
    EXPECT_TRUE(std::regex_search(runs, std::regex(R"("[^"]+" --updated-launcher [0-9]+\n)"))) << runs;
    const std::wstring startedAs = quoted(executable().wstring()) + L" --updated-launcher ";
    EXPECT_NE(runs.find(std::string(startedAs.begin(), startedAs.end())), std::string::npos) << runs;

    expectRolledBack(standIn, candidate);

    aw::test::pressOk(box);
    EXPECT_EQ(aw::test::exitCodeWithin(handOver.worker.get(), kProcessTimeoutMs), 1u);
    if (restored != nullptr) {
        EXPECT_EQ(aw::test::closeWindowOfProcess(restored, kProcessTimeoutMs), 0u);
    }

    // The worker's own lines in the player's log (it writes each before it
    // goes on), among those of every other launcher of the run; Wine gives
    // process ids again, so only those since its process's start.
    std::vector<std::string> workerLines;
    const std::string mark = "pid=" + std::to_string(handOver.workerId) + " worker ";
    for (const wchar_t* name : {aw::kPreviousSupportLogFile, aw::kSupportLogFile}) {
        const std::filesystem::path log = std::filesystem::path(aw::defaultSupportLogDir()) / name;
        std::istringstream lines(std::filesystem::exists(log) ? readFile(log) : std::string());
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (line.find(mark) == std::string::npos) {
                continue;
            }
            if (aw::test::eventOf(line) == "launcher.start") {
                workerLines.clear();
            }
            workerLines.push_back(line);
        }
    }
    const std::vector<aw::test::ExpectedEvent> expected = {
        {"worker.handover", {"old-launcher-pid="}},
        {"worker.swap", {}},
        {"worker.rollback", {"failure=new-launcher-showed-no-window"}},
        {"worker.rollback.done", {}},
        {"worker.restarted-old-launcher", {}},
        {"worker.end", {"exit=1", "failure=new-launcher-rolled-back"}},
    };
    std::string log;
    for (const std::string& line : workerLines) {
        log += "  " + line + "\n";
    }
    EXPECT_EQ(aw::test::missingEvents(workerLines, expected), std::vector<std::string>{}) << log;
}

// The staged file verifies but is no program: the start itself fails.
TEST_F(LauncherReplacementTest, ANewLauncherThatCannotStartIsRolledBackAndTheOldOneOpensAgain)
{
    const std::string notAProgram(8192, 'Z');
    const std::string candidate = stage(notAProgram);

    ObservedBoxes boxes;
    expectWorkerResult(replaceHere(), Failure{FailureKind::NewLauncherRolledBack});
    EXPECT_TRUE(boxes.calls.empty());
    expectRolledBack(notAProgram, candidate);

    HWND restored = aw::test::waitForChildWindow(::GetCurrentProcessId(), kLauncherExecutable, aw::kWindowClassName,
                                                 kProcessTimeoutMs);
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(aw::test::closeWindowOfProcess(restored, kProcessTimeoutMs), 0u);
}

TEST_F(LauncherReplacementTest, ANewLauncherThatNeverAnswersStaysWithTheBackupAfterFifteenSeconds)
{
    const std::string standIn = standInLauncher();
    const std::string candidate = stage(standIn);
    writeFile(install_ / L"fake_probe.ini", "sleep_ms=60000\n");

    const ULONGLONG start = ::GetTickCount64();
    const HandOver handOver = handOverFrom(executable().wstring());
    ASSERT_TRUE(handOver.worker);

    const aw::test::ShownMessageBox box =
        aw::test::waitForMessageBox(handOver.workerId, kNewLauncherSignalWaitMs + kProcessTimeoutMs);
    ASSERT_NE(box.window, nullptr);
    EXPECT_GE(::GetTickCount64() - start, kNewLauncherSignalWaitMs - 1000);
    EXPECT_EQ(box.caption, kCaption);
    EXPECT_EQ(box.text, L"已替换启动器文件。旧版备份仍保留，等待确认新版能打开。");

    EXPECT_EQ(readFile(executable()), standIn);
    EXPECT_EQ(readFile(state(kLauncherBackupFile)), oldLauncher_);
    EXPECT_FALSE(fs::exists(state(kLauncherInstalledRecord)));
    EXPECT_FALSE(fs::exists(state(kLauncherStagingFile)));
    // Unconfirmed, the swap still counts while the executable is the candidate's.
    const std::optional<ReleaseManifest> effective = effectiveRelease();
    ASSERT_TRUE(effective);
    EXPECT_EQ(effective->text, candidate);

    aw::test::pressOk(box);
    EXPECT_EQ(aw::test::exitCodeWithin(handOver.worker.get(), kProcessTimeoutMs), 1u);
    aw::UniqueHandle newLauncher = aw::test::waitForChildProcess(handOver.workerId, kLauncherExecutable, 0);
    ASSERT_TRUE(newLauncher);
    EXPECT_EQ(aw::test::exitCodeWithin(newLauncher.get(), 0), static_cast<DWORD>(STILL_ACTIVE));
    ::TerminateProcess(newLauncher.get(), 9);
    ::WaitForSingleObject(newLauncher.get(), 5000);
}

// The new launcher gets its event under the value on its command line and
// the restored one gets nothing; neither gets any other inheritable handle
// of its parent, here a pipe's write end that a copy in the child would keep
// open after ours is closed.
TEST_F(LauncherReplacementTest, StartedLaunchersInheritOnlyTheHandleTheyAreGiven)
{
    for (const bool withEvent : {true, false}) {
        SCOPED_TRACE(withEvent ? "new launcher with its event" : "restored launcher");
        SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
        aw::UniqueHandle readEnd;
        aw::UniqueHandle writeEnd;
        ASSERT_TRUE(::CreatePipe(readEnd.put(), writeEnd.put(), &inheritable, 0));
        aw::UniqueHandle windowShown = aw::test::createInheritableEvent();

        const aw::UniqueHandle launcher = startProcess(executable().wstring(), root(), aw::kUpdatedLauncherOption,
                                                       withEvent ? windowShown.get() : nullptr);
        ASSERT_TRUE(launcher);
        HWND window =
            aw::test::waitForProcessWindow(::GetProcessId(launcher.get()), aw::kWindowClassName, kProcessTimeoutMs);
        ASSERT_NE(window, nullptr);
        if (withEvent) {
            EXPECT_EQ(::WaitForSingleObject(windowShown.get(), kProcessTimeoutMs), WAIT_OBJECT_0);
        }
        writeEnd.reset();
        DWORD available = 0;
        EXPECT_FALSE(::PeekNamedPipe(readEnd.get(), nullptr, 0, nullptr, &available, nullptr))
            << "the launcher holds a copy of the write end";
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
        EXPECT_EQ(aw::test::closeWindowOfProcess(window, kProcessTimeoutMs), 0u);
    }
}

// The file's bytes, read the way a program's start opens it: sharing its
// deletion, so a file the worker holds can be read too.
std::string readSharingDeletion(const fs::path& path)
{
    aw::UniqueHandle file(::CreateFileW(path.wstring().c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        0, nullptr));
    std::string bytes;
    char buffer[65536];
    DWORD read = 0;
    while (file && ::ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) {
        bytes.append(buffer, read);
    }
    return bytes;
}

// Once the worker has verified "launcher.part", someone puts other bytes
// under that name (right after the backup, the worker's first step); the
// executable the worker swaps in (its second step) and starts is still the
// file it verified: here the stand-in, which records its start and ends, so
// the swap is rolled back.
TEST_F(LauncherReplacementTest, ALauncherPartChangedAfterItsVerificationDoesNotBecomeTheExecutable)
{
    const std::string verified = standInLauncher();
    const std::string other = smallLauncher('Y');
    struct Watch final : DurableStepWatcher {
        fs::path staged;
        fs::path executable;
        std::function<bool()> attack;
        int steps = 0;
        bool attackSucceeded = false;
        std::string swappedIn;
        void stepTaken() override
        {
            if (++steps == 1) {
                attackSucceeded = attack();
            } else if (steps == 2) {
                swappedIn = readSharingDeletion(executable);
            }
        }
    };
    struct Case {
        const char* name;
        std::function<bool(const fs::path& staged)> attack;
    };
    const Case cases[] = {
        {"written in place",
         [&](const fs::path& staged) {
             aw::UniqueHandle file(::CreateFileW(staged.wstring().c_str(), GENERIC_WRITE,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                 OPEN_EXISTING, 0, nullptr));
             DWORD written = 0;
             return file && ::WriteFile(file.get(), other.data(), static_cast<DWORD>(other.size()), &written, nullptr);
         }},
        {"replaced by a rename",
         [&](const fs::path& staged) {
             writeFile(staged.parent_path() / L"other.exe", other);
             return ::MoveFileExW((staged.parent_path() / L"other.exe").wstring().c_str(), staged.wstring().c_str(),
                                  MOVEFILE_REPLACE_EXISTING) != FALSE;
         }},
        {"deleted and written again",
         [&](const fs::path& staged) {
             if (!::DeleteFileW(staged.wstring().c_str())) {
                 return false;
             }
             writeFile(staged, other);
             return true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stage(verified);
        fs::remove(install_ / L"probe_runs.log");
        Watch watch;
        watch.staged = state(kLauncherStagingFile);
        watch.executable = executable();
        watch.attack = [&] { return c.attack(watch.staged); };
        SwapOutcome outcome = SwapOutcome::Confirmed;
        {
            ScopedDurableStepWatcher inPlace(watch);
            outcome = swapLauncherExecutable(root());
        }
        EXPECT_FALSE(watch.attackSucceeded);
        EXPECT_EQ(watch.swappedIn, verified);
        EXPECT_EQ(outcome, SwapOutcome::RolledBack);
        EXPECT_TRUE(std::regex_search(readFile(install_ / L"probe_runs.log"), std::regex("--updated-launcher")))
            << "the verified stand-in was started";
        EXPECT_EQ(readFile(executable()), oldLauncher_);
        EXPECT_EQ(readFile(state(kLauncherStagingFile)), verified);
    }
}

// Each refusal leaves the install as it was and starts nothing.
TEST_F(LauncherReplacementTest, RefusesAStagedLauncherItCannotTrustAndSaysWhy)
{
    const std::string newLauncher = smallLauncher();
    struct Case {
        const char* name;
        std::function<void()> prepare;
        Failure refusal;
    };
    const Case cases[] = {
        {"staged file altered", [&] { writeFile(state(kLauncherStagingFile), smallLauncher('Y')); },
         Failure{FailureKind::LauncherFileDidNotVerify}},
        {"staged file missing", [&] { fs::remove(state(kLauncherStagingFile)); },
         Failure{FailureKind::LauncherFileDidNotVerify}},
        {"candidate missing", [&] { fs::remove(state(kLauncherCandidateRecord)); },
         Failure{FailureKind::LauncherManifestMissing}},
        {"candidate older than this launcher", [&] { stage(newLauncher, kBuiltInLauncherRelease - 1); },
         Failure{FailureKind::LauncherRollbackRefused}},
        {"installed release newer",
         [&] { writeFile(state(kLauncherInstalledRecord), launcherManifest(oldLauncher_, kNewRelease + 1)); },
         Failure{FailureKind::FeedReleaseOlder}},
        {"candidate signed with another key",
         [&] {
             writeFile(state(kLauncherCandidateRecord),
                       launcherManifest(newLauncher, kNewRelease, aw::test::makeReleaseKey()));
         },
         Failure{FailureKind::SignatureRejected}},
        {"no feed settings", [&] { fs::remove(state(L"source.ini")); }, Failure{FailureKind::LauncherKeyMissing}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stage(newLauncher);
        fs::remove(state(kLauncherInstalledRecord));
        c.prepare();
        const auto before = test::treeOf(install_.path());

        ObservedBoxes boxes;
        expectWorkerResult(replaceHere(), c.refusal);
        EXPECT_TRUE(boxes.calls.empty());
        EXPECT_EQ(test::treeOf(install_.path()), before);
        writeFeedSettings();
    }
}

TEST_F(LauncherReplacementTest, RefusesWhileAnotherLauncherHoldsTheInstall)
{
    stage(smallLauncher());
    const auto before = test::treeOf(install_.path());
    const LockHeldElsewhere held(root());
    ObservedBoxes boxes;
    expectWorkerResult(replaceHere(), Failure{FailureKind::InstallFolderBusy});
    EXPECT_TRUE(boxes.calls.empty());
    EXPECT_EQ(test::treeOf(install_.path()), before);
}

TEST_F(LauncherReplacementTest, GivesUpAfterFifteenSecondsWhenTheOldLauncherDoesNotEnd)
{
    stage(smallLauncher());
    const auto before = test::treeOf(install_.path());
    aw::test::ChildProcess running;
    ASSERT_TRUE(running.start(aw::test::binDir().parent_path() / L"fakes" / L"AshgroveWarden.exe", L""));

    aw::test::FakeClockInPlace clock;
    ObservedBoxes boxes;
    expectWorkerResult(
        replaceLauncher(state(kLauncherWorkerCopy).wstring(), reinterpret_cast<std::uintptr_t>(running.handle())),
        Failure{FailureKind::OldLauncherStillRunning});
    EXPECT_EQ(clock.clock.timedOutWaits(), std::vector<DWORD>{kOldLauncherExitWaitMs});
    EXPECT_TRUE(boxes.calls.empty());
    EXPECT_EQ(test::treeOf(install_.path()), before);
}

// Only "launcher-worker.exe" in "AshgroveWarden\.launcher-state" is the
// worker; letter case and the path's spelling do not matter.
TEST(ReplacementWorkerPath, OnlyTheCopyInTheStateDirectoryIsTheWorker)
{
    struct Case {
        const wchar_t* workerPath;
        std::optional<std::wstring> installRoot;
    };
    const Case cases[] = {
        {LR"(C:\Games\AshgroveWarden\.launcher-state\launcher-worker.exe)", L"C:\\Games"},
        {LR"(C:\Games\ASHGROVEWARDEN\.Launcher-State\Launcher-Worker.EXE)", L"C:\\Games"},
        {L"C:/Games/Other/../AshgroveWarden/./.launcher-state/launcher-worker.exe", L"C:\\Games"},
        {LR"(D:\AshgroveWarden\.launcher-state\launcher-worker.exe)", L"D:\\"},
        {LR"(\\server\share\AshgroveWarden\.launcher-state\launcher-worker.exe)", L"\\\\server\\share"},
        {LR"(C:\Games\AshgroveWardenLauncher.exe)", std::nullopt},
        {LR"(C:\Games\AshgroveWarden\.launcher-state\launcher-worker (2).exe)", std::nullopt},
        {LR"(C:\Games\AshgroveWarden\launcher-state\launcher-worker.exe)", std::nullopt},
        {LR"(C:\Games\Other\.launcher-state\launcher-worker.exe)", std::nullopt},
        {LR"(C:\Games\AshgroveWarden\launcher-worker.exe)", std::nullopt},
        {LR"(C:\Games\launcher-worker.exe)", std::nullopt},
        {L"launcher-worker.exe", std::nullopt},
        {L"", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::wstring path = c.workerPath;
        SCOPED_TRACE(std::string(path.begin(), path.end()));
        EXPECT_EQ(workerInstallRoot(c.workerPath), c.installRoot);
    }
}

// A copy that is not the state directory's worker, or whose handle does not
// name another process, ends at once with 1: were it to wait for the handle
// (this test process) or show a box, it would not end in time.
TEST_F(LauncherReplacementTest, AWorkerStartedOutsideAHandOverEndsAtOnceWithoutAWord)
{
    stage(smallLauncher());
    aw::UniqueHandle self;
    ASSERT_TRUE(::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentProcess(), ::GetCurrentProcess(), self.put(),
                                  SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, TRUE, 0));
    aw::UniqueHandle notAProcess = aw::test::createInheritableEvent();
    const fs::path worker = state(kLauncherWorkerCopy);
    struct Case {
        fs::path program;
        std::wstring handle;
    };
    const Case cases[] = {
        {worker, L"0"},
        {worker, L"18446744073709551615"},  // all ones: the worker's own process
        {worker, handleText(notAProcess.get())},
        {executable(), handleText(self.get())},
        {install_ / L"Other" / L".launcher-state" / kLauncherWorkerCopy, handleText(self.get())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program.string() + " " + std::string(c.handle.begin(), c.handle.end()));
        if (!fs::exists(c.program)) {
            writeFile(c.program, oldLauncher_);
        }
        const auto before = test::treeOf(install_.path());
        aw::test::ChildProcess child;
        ASSERT_TRUE(child.start(c.program, L"--apply-launcher-update " + c.handle, true, install_.path()));
        EXPECT_EQ(child.waitExit(5000), 1u);
        EXPECT_EQ(test::treeOf(install_.path()), before);
    }
}

TEST_F(LauncherReplacementTest, HandOverStartsNothingUnlessALauncherWaitsUnderItsOwnName)
{
    stage(smallLauncher());
    struct Case {
        const char* name;
        UpdateState state;
        std::wstring runningPath;
        bool holdLock;
        std::optional<Failure> refusal;  // none: nothing to tell
    };
    const Case cases[] = {
        {"no launcher waits", UpdateState::UpdateAvailable, executable().wstring(), false, std::nullopt},
        {"another file name", UpdateState::LauncherRestartPending,
         (install_ / L"AshgroveWardenLauncher (2).exe").wstring(), false,
         Failure{FailureKind::HandoverNeedsOriginalLauncher}},
        {"another folder", UpdateState::LauncherRestartPending,
         (install_ / L"AshgroveWarden" / kLauncherExecutable).wstring(), false,
         Failure{FailureKind::HandoverNeedsOriginalLauncher}},
        {"install busy", UpdateState::LauncherRestartPending, executable().wstring(), true,
         Failure{FailureKind::InstallFolderBusy}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = test::treeOf(install_.path());
        std::optional<LockHeldElsewhere> held;
        if (c.holdLock) {
            held.emplace(root());
        }
        UpdateController controller;
        controller.installRoot = root();
        controller.setState(c.state);
        ObservedBoxes boxes;
        const LauncherHandover handover = controller.startLauncherUpdate(c.runningPath);
        EXPECT_FALSE(handover.started);
        EXPECT_EQ(handover.failure, c.refusal);
        EXPECT_TRUE(boxes.calls.empty());
        EXPECT_TRUE(aw::test::snapshotIs(controller.snapshot(), c.state));
        EXPECT_EQ(test::treeOf(install_.path()), before);
    }
}

}  // namespace
}  // namespace aw::update
