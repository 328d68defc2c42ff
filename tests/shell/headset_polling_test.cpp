// When the window probes the headset, and the probe client it does it with,
// in a real window with a stand-in for the launcher's probe mode whose run
// time, exit code and output each test sets: the first probe at WM_CREATE,
// the 8 s rhythm, the 5 s kill, one probe at a time, the pause while the
// update engine is busy, repaints only on change.
#include "shell/headset_polling.h"

#include "shell/control_commands.h"
#include "shell/main_window.h"
#include "shell/message_box.h"
#include "shell/window_state.h"
#include "support/job_events.h"
#include "support/job_outcome.h"
#include "support/message_pump.h"
#include "support/stand_in_game.h"
#include "support/stand_in_vr.h"
#include "support/state_printing.h"
#include "update/core/file_operations.h"
#include "vr/headset_probe_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <vector>

namespace aw {
namespace {

using namespace aw::update;

using test::pumpUntil;
using test::runTimersUntil;

void pumpFor(DWORD ms)
{
    pumpUntil([] { return false; }, ms);
}

std::string hex(const std::string& bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
    }
    return out;
}

std::string probeLine(const wchar_t* numbersAndName)
{
    return hex(test::utf16le(std::wstring(L"Ashgrove OpenXR device: ") + numbersAndName));
}

using test::connected;

struct ProbeRecord {
    std::uint64_t tick = 0;
    std::string commandLine;
};

class ProbeClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        launcher_ = install_ / L"AshgroveWardenLauncher.exe";
        std::filesystem::copy_file(test::fakesDir() / L"fake_probe.exe", launcher_);
        answer("exit_code=0\noutput_hex=" + probeLine(L"1 80 64 75\nPICO 4 Ultra") + "\n");
    }

    void TearDown() override
    {
        test::closeTestWindow(hwnd_, kWindowClassName);
        state_.reset();
    }

    void openWindow(UpdateState snapshotState = UpdateState::NotChecked)
    {
        state_ = std::make_unique<WindowState>();
        state_->launcherPath = launcher_.wstring();
        state_->installDir = install_.path().wstring() + L"\\";
        state_->updateSnapshot.state = snapshotState;
        hwnd_ = createMainWindow(::GetModuleHandleW(nullptr), SW_SHOWNORMAL, *state_);
        ASSERT_NE(hwnd_, nullptr);
    }

    // What the stand-in does on its next run.
    void answer(const std::string& lines) { test::writeFile(install_ / L"fake_probe.ini", lines); }

    std::vector<ProbeRecord> runs() const
    {
        std::vector<ProbeRecord> records;
        std::istringstream lines(test::readFile(install_ / L"probe_runs.log"));
        std::string line;
        while (std::getline(lines, line)) {
            const std::size_t blank = line.find(' ');
            records.push_back({std::stoull(line.substr(0, blank)), line.substr(blank + 1)});
        }
        return records;
    }

    bool collected() const { return !state_->probe.process; }

    // The whole client area is waiting for a paint.
    bool repaintPending() const
    {
        RECT update{};
        return ::GetUpdateRect(hwnd_, &update, FALSE) != FALSE;
    }

    void startHeldJob(UpdateState startState)
    {
        state_->updateController.startJob(startState, [this](UpdateController&) {
            while (!released_.load()) {
                ::Sleep(5);
            }
            return UpdateState::NotChecked;
        });
        pollUpdateSnapshot(*state_);
        ASSERT_TRUE(aw::test::snapshotIs(state_->updateSnapshot, startState));
    }

    void releaseJob()
    {
        released_ = true;
        ASSERT_TRUE(pumpUntil([&] { return state_->updateSnapshot.state == UpdateState::NotChecked; }, 5000));
        released_ = false;
    }

    test::TempDir install_;
    std::filesystem::path launcher_;
    std::unique_ptr<WindowState> state_;
    HWND hwnd_ = nullptr;
    std::atomic<bool> released_{false};
};

TEST_F(ProbeClientTest, TheWindowProbesAtOnceAndShowsTheResult)
{
    openWindow();
    EXPECT_FALSE(collected()) << "a probe runs from WM_CREATE";
    EXPECT_EQ(state_->headset.kind, Detecting);
    ASSERT_TRUE(pumpUntil([&] { return state_->headset.kind != Detecting; }, 5000));
    EXPECT_EQ(state_->headset, connected(UsbLink, 80, 64, 75, L"PICO 4 Ultra"));
    EXPECT_FALSE(state_->refreshInProgress);
    const std::vector<ProbeRecord> records = runs();
    ASSERT_EQ(records.size(), 1u);
    std::string commandLine = "\"";  // built in steps: GCC 12 warns wrongly on one expression
    commandLine += launcher_.string();
    commandLine += "\" --openxr-probe";
    EXPECT_EQ(records[0].commandLine, commandLine);
}

// A hung probe is killed on the first tick at or after 5 s and shows as
// timed out; the next one starts no earlier than 8 s after the hung one
// was asked for.
TEST_F(ProbeClientTest, KillsAHungProbeAfterFiveSecondsAndKeepsTheEightSecondRhythm)
{
    answer("sleep_ms=60000\n");
    openWindow();
    const std::uint64_t started = state_->probe.startTick;
    // The pause counts from the request to start, taken before the process
    // is created; startTick comes after, and creation time varies.
    const std::uint64_t earliestNext = state_->nextProbeTick;
    ASSERT_TRUE(pumpUntil([&] { return runs().size() == 1; }, 5000));
    answer("output_hex=" + probeLine(L"2 -1 40 -1\nQuest") + "\n");

    ASSERT_TRUE(pumpUntil([&] { return state_->headset.kind == TimedOut; }, 7000));
    const std::uint64_t killed = ::GetTickCount64();
    EXPECT_GE(killed - started, kProbeTimeLimitMs);
    EXPECT_LT(killed - started, kProbeTimeLimitMs + 1000) << "the first timer tick after 5 s";
    EXPECT_EQ(state_->headset, emptyHeadsetStatus(TimedOut));
    EXPECT_TRUE(collected());
    std::vector<ProbeRecord> records = runs();
    ASSERT_EQ(records.size(), 1u);

    // Timed by the client's own start ticks: a probe process may take a
    // while to reach its first line on a busy machine.
    ASSERT_TRUE(pumpUntil([&] { return state_->probe.startTick != started; }, 5000));
    const std::uint64_t next = state_->probe.startTick;
    EXPECT_GE(next, earliestNext);
    EXPECT_LT(next - started, kProbePauseMs + 1000);
    ASSERT_TRUE(pumpUntil([&] { return state_->headset.kind == Connected; }, 5000));
    EXPECT_EQ(runs().size(), 2u);
    EXPECT_EQ(state_->headset, connected(WifiLink, -1, 40, -1, L"Quest"));
}

TEST_F(ProbeClientTest, ARefreshDuringAnAutomaticProbeWaitsForItsResult)
{
    answer("sleep_ms=1500\noutput_hex=" + probeLine(L"1 80 64 75\nPICO 4 Ultra") + "\n");
    openWindow();
    ASSERT_FALSE(collected());
    // The result to come is already shown: a refresh still repaints it.
    state_->headset = connected(UsbLink, 80, 64, 75, L"PICO 4 Ultra");
    startProbe(*state_, true);
    EXPECT_TRUE(state_->refreshInProgress);
    ::ValidateRect(hwnd_, nullptr);
    ASSERT_TRUE(runTimersUntil([&] { return !state_->refreshInProgress; }, 5000));
    EXPECT_TRUE(repaintPending()) << "the button's label changes back";
    EXPECT_EQ(runs().size(), 1u) << "one probe at a time";
    EXPECT_EQ(state_->headset, connected(UsbLink, 80, 64, 75, L"PICO 4 Ultra"));
}

TEST_F(ProbeClientTest, RepaintsOnlyWhenTheStatusChanges)
{
    openWindow();
    ASSERT_TRUE(pumpUntil([&] { return state_->headset.kind == Connected; }, 5000));

    startProbe(*state_, false);
    ::ValidateRect(hwnd_, nullptr);
    ASSERT_TRUE(runTimersUntil([&] { return collected(); }, 5000));
    EXPECT_FALSE(repaintPending()) << "the same status again";

    answer("exit_code=1\n");
    startProbe(*state_, false);
    ::ValidateRect(hwnd_, nullptr);
    ASSERT_TRUE(runTimersUntil([&] { return collected(); }, 5000));
    EXPECT_TRUE(repaintPending());
    EXPECT_EQ(state_->headset, emptyHeadsetStatus(NotConnected));
}

// Recovery, downloads and installs hold automatic probes back; a refresh
// still probes, and automatic probes resume once the job has ended.
TEST_F(ProbeClientTest, NoAutomaticProbeWhileTheUpdateEngineIsBusy)
{
    openWindow(UpdateState::Recovering);
    startHeldJob(UpdateState::Recovering);
    pumpFor(500);
    EXPECT_TRUE(collected()) << "no probe from WM_CREATE during recovery";
    EXPECT_EQ(runs().size(), 0u);
    releaseJob();
    ASSERT_TRUE(pumpUntil([&] { return runs().size() == 1 && collected(); }, 5000));

    for (UpdateState busy : {UpdateState::Downloading, UpdateState::Installing}) {
        SCOPED_TRACE(busy);
        const std::size_t before = runs().size();
        startHeldJob(busy);
        state_->nextProbeTick = 0;
        pumpFor(700);
        EXPECT_EQ(runs().size(), before);

        startProbe(*state_, true);
        ASSERT_TRUE(pumpUntil([&] { return !state_->refreshInProgress; }, 5000));
        EXPECT_EQ(runs().size(), before + 1);

        state_->nextProbeTick = 0;
        releaseJob();
        ASSERT_TRUE(pumpUntil([&] { return runs().size() == before + 2; }, 5000));
        ASSERT_TRUE(pumpUntil([&] { return collected(); }, 5000));
    }
}

TEST_F(ProbeClientTest, StopEndsARunningProbeAndKeepsTheStatus)
{
    answer("sleep_ms=60000\n");
    openWindow();
    ASSERT_FALSE(collected());
    const HeadsetStatus shown = state_->headset;
    HANDLE process = nullptr;
    ASSERT_TRUE(::DuplicateHandle(::GetCurrentProcess(), state_->probe.process.get(), ::GetCurrentProcess(), &process,
                                  0, FALSE, DUPLICATE_SAME_ACCESS));
    UniqueHandle watched(process);
    stopProbe(state_->probe);
    EXPECT_TRUE(collected());
    EXPECT_FALSE(state_->probe.pipe);
    DWORD code = 0;
    ASSERT_EQ(::WaitForSingleObject(watched.get(), 0), WAIT_OBJECT_0);
    ::GetExitCodeProcess(watched.get(), &code);
    EXPECT_EQ(code, 5u);
    EXPECT_EQ(state_->headset, shown);
}

// The probe gets its standard handles and nothing else this process holds
// inheritable: here a pipe's write end, which a probe holding a copy would
// keep open after ours is closed.
TEST_F(ProbeClientTest, TheProbeInheritsOnlyItsStandardHandles)
{
    answer("sleep_ms=60000\n");
    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    UniqueHandle readEnd;
    UniqueHandle writeEnd;
    ASSERT_TRUE(::CreatePipe(readEnd.put(), writeEnd.put(), &inheritable, 0));
    ASSERT_TRUE(::SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0));
    HeadsetProbeClient probe;
    ASSERT_TRUE(startProbeProcess(probe, launcher_.wstring(), install_.path().wstring() + L"\\"));
    ASSERT_TRUE(pumpUntil([&] { return runs().size() == 1; }, 5000)) << "the probe is running";
    writeEnd.reset();
    DWORD available = 0;
    EXPECT_FALSE(::PeekNamedPipe(readEnd.get(), nullptr, 0, nullptr, &available, nullptr))
        << "the probe holds a copy of the write end";
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    stopProbe(probe);
}

TEST_F(ProbeClientTest, AProbeThatCannotStartIsUndetectable)
{
    openWindow();
    ASSERT_TRUE(pumpUntil([&] { return collected(); }, 5000));
    state_->launcherPath = (install_ / L"missing.exe").wstring();
    startProbe(*state_, true);
    EXPECT_EQ(state_->headset, emptyHeadsetStatus(Undetectable));
    EXPECT_FALSE(state_->refreshInProgress);
    EXPECT_TRUE(collected());
}

// What else stops the probe: a launch, whether or not the game starts (the
// game may want the headset), and an install (it may replace the program
// the probe runs). The window closes only when the game started.
TEST_F(ProbeClientTest, ALaunchStopsTheProbeAndClosesTheWindowOnlyOnceTheGameStarted)
{
    answer("sleep_ms=60000\n");
    openWindow();
    state_->updateController.installRoot = update::normalizeInstallRoot(state_->installDir);
    std::vector<MessageBoxCall> boxes;
    setMessageBoxObserver([&](const MessageBoxCall& call) {
        boxes.push_back(call);
        return IDOK;
    });

    ASSERT_FALSE(collected());
    activateControl(*state_, DesktopLaunchButton);  // no game in the folder
    EXPECT_TRUE(collected()) << "the probe still runs";
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, L"找不到游戏启动文件。请检查游戏更新，或重新解压完整游戏包。");
    EXPECT_TRUE(::IsWindow(hwnd_)) << "a refusal closed the window";

    test::TempDir records;
    const std::filesystem::path record = records / L"game-record.txt";
    ::SetEnvironmentVariableW(test::kGameRecordVariable, record.c_str());
    std::filesystem::copy_file(test::standInGame(), install_ / L"AshgroveWarden.exe");
    startProbe(*state_, false);
    ASSERT_FALSE(collected());
    activateControl(*state_, VrLaunchButton);
    EXPECT_TRUE(collected()) << "the probe still runs";
    EXPECT_FALSE(::IsWindow(hwnd_)) << "the window stayed open after the game started";
    EXPECT_EQ(boxes.size(), 1u);
    test::GameRecord game;
    EXPECT_TRUE(test::waitForGameRecord(record, game, 20000));
    test::closeStandInGame(game.processId);
    ::SetEnvironmentVariableW(test::kGameRecordVariable, nullptr);
    setMessageBoxObserver({});
}

// The update panel's action button: an install stops the probe and ends a
// refresh in progress, a check leaves the probe alone; both move the focus
// to the panel's close button. Neither job gets far without a feed.
TEST_F(ProbeClientTest, TheActionButtonStartsTheJobItsStateOffersAndMovesTheFocusToClose)
{
    struct Case {
        const char* name;
        UpdateState offered;
        bool probeStopped;
        const char* job;
    };
    for (const Case& c : {Case{"install", UpdateState::UpdateAvailable, true, "kind=install"},
                          Case{"check again", UpdateState::Failed, false, "kind=check"}}) {
        SCOPED_TRACE(c.name);
        answer("sleep_ms=60000\n");
        openWindow();
        state_->updateController.installRoot = update::normalizeInstallRoot(state_->installDir);
        state_->updateController.setState(c.offered);
        pollUpdateSnapshot(*state_);
        state_->panel = Panel::Update;
        state_->focusControl = UpdateActionButton;
        state_->refreshInProgress = true;
        ASSERT_FALSE(collected());

        activateControl(*state_, UpdateActionButton);
        EXPECT_EQ(collected(), c.probeStopped);
        EXPECT_EQ(state_->refreshInProgress, !c.probeStopped);
        EXPECT_EQ(state_->focusControl, ClosePanelButton);
        // The job itself may be over by now on a slow machine: its start is
        // what shows that the button started it.
        const std::vector<std::string> events = test::latestJobEvents();
        EXPECT_TRUE(!events.empty() && events.front().find("job.start") != std::string::npos &&
                    events.front().find(c.job) != std::string::npos)
            << "no " << c.job << " job started";
        ASSERT_TRUE(pumpUntil([&] { return !isBusy(state_->updateSnapshot.state); }, 10000));
        test::closeTestWindow(hwnd_, kWindowClassName);
        state_.reset();
    }
}

// With a launcher update waiting for the restart, the action button hands
// the launcher over to its worker copy, which starts, and the window closes.
TEST_F(ProbeClientTest, TheActionButtonHandsTheRestartOverAndClosesTheWindow)
{
    answer("sleep_ms=60000\n");
    openWindow();
    state_->updateController.installRoot = update::normalizeInstallRoot(state_->installDir);
    state_->updateController.setState(UpdateState::LauncherRestartPending);
    pollUpdateSnapshot(*state_);
    state_->panel = Panel::Update;

    activateControl(*state_, UpdateActionButton);
    EXPECT_FALSE(::IsWindow(hwnd_)) << "the window stayed open";
    // The worker copy is the stand-in too; its own record lies beside it.
    const std::filesystem::path workerRuns = install_ / L"AshgroveWarden" / L".launcher-state" / L"probe_runs.log";
    // A process start under a loaded Wine can take seconds; the wait costs
    // nothing once the record is there.
    ASSERT_TRUE(pumpUntil([&] { return std::filesystem::exists(workerRuns); }, 30000)) << "no worker started";
    EXPECT_NE(test::readFile(workerRuns).find("launcher-worker.exe\" --apply-launcher-update "), std::string::npos)
        << test::readFile(workerRuns);
}

// How ended probes are read, without a window: exit codes, crashes and
// output the window must not believe.
TEST_F(ProbeClientTest, ReadsExitCodesAndOutput)
{
    std::string beyondTheRead(2000, 'x');  // the line lies past the 1024 bytes read
    beyondTheRead = hex(beyondTheRead) + probeLine(L"1 1 1 1\nLate");
    struct Case {
        const char* what;
        std::string answers;
        HeadsetStatus result;
    };
    const Case cases[] = {
        {"connected", "output_hex=" + probeLine(L"0 -1 100 7\nVendor X"),
         connected(UnknownLink, -1, 100, 7, L"Vendor X")},
        {"each status code", "exit_code=4\noutput_hex=" + probeLine(L"0 1 1 1\nX"), emptyHeadsetStatus(Unconfirmed)},
        {"runtime unavailable", "exit_code=2", emptyHeadsetStatus(RuntimeUnavailable)},
        {"a code above 4", "exit_code=7\noutput_hex=" + probeLine(L"0 1 1 1\nX"), emptyHeadsetStatus(Undetectable)},
        {"a crash", "crash=1\noutput_hex=" + probeLine(L"0 1 1 1\nX"), emptyHeadsetStatus(Undetectable)},
        {"code 0 and nothing written", "exit_code=0", emptyHeadsetStatus(Undetectable)},
        {"code 0 and no usable line", "output_hex=" + probeLine(L"0 1 1\nX"), emptyHeadsetStatus(Undetectable)},
        {"output beyond the 1024-byte read", "output_hex=" + beyondTheRead, emptyHeadsetStatus(Undetectable)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        answer(c.answers + "\n");
        HeadsetProbeClient probe;
        ASSERT_TRUE(startProbeProcess(probe, launcher_.wstring(), install_.path().wstring() + L"\\"));
        ASSERT_EQ(::WaitForSingleObject(probe.process.get(), 15000), WAIT_OBJECT_0);
        HeadsetStatus result;
        ASSERT_TRUE(collectProbe(probe, result));
        EXPECT_EQ(result, c.result);
        EXPECT_FALSE(probe.process);
        EXPECT_FALSE(probe.pipe);
        HeadsetStatus none;
        EXPECT_FALSE(collectProbe(probe, none)) << "nothing runs any more";
    }
}

}  // namespace
}  // namespace aw
