// The process the crash tests kill: it runs one piece of the update engine on
// an install folder and, when asked, ends itself abruptly right after its
// k-th durable file step, as a crash or a power cut would stop the launcher.
//
//   install_crash_driver files <root> <plan journal> <kill after> [<held file>]
//       installGameFiles with the plan; the held file (relative to root) is
//       opened without delete sharing first, so moving it fails
//   install_crash_driver recover <root> <kill after>
//       what the launcher does at start-up: UpdateController::open and its RecoveryJob
//   install_crash_driver install <root> <game manifest> <launcher manifest> <kill after> [<kill after ms>]
//       the install job through the controller, as the action button starts
//       it after a check that accepted these two feed manifests; with a time,
//       the process also ends itself that many milliseconds after it
//       started, wherever the install then is (downloads included)
//   install_crash_driver swap <root> <kill after> [<kill after ms>]
//       the replacement worker's swap of the launcher executable, started
//       in a process that ends once the swap is over; the state printed is
//       the swap's outcome (0 confirmed, 1 rolled back, 2 unanswered) or 3
//       when it failed
//   install_crash_driver handover <root> <kill after>
//       the old launcher's hand-over as its restart button starts it, with
//       the install's own launcher as the running one; the state printed is
//       0 once the worker copy runs, 3 when the hand-over refused
//
// Every <kill after> is a step, or "<step>+<microseconds>" for a kill that
// long after that step (see KillAfterStep). A kill after step 0 never
// happens. The driver prints the steps it took, the final state and message
// and its time, and exits with 0; a kill ends it with 42.
#include "common/unique_resource.h"
#include "support/job_events.h"
#include "ui/failure_text.h"
#include "update/core/durable_steps.h"
#include "update/core/failure.h"
#include "update/core/file_operations.h"
#include "update/core/install_lock.h"
#include "update/core/small_file.h"
#include "update/core/state_directory.h"
#include "update/engine/update_controller.h"
#include "update/feed/feed_config.h"
#include "update/install/game_install.h"
#include "update/install/transaction_journal.h"
#include "update/manifest/release_key.h"
#include "update/manifest/signed_manifest.h"
#include "update/selfupdate/replacement_worker.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>
#include <thread>
#include <utility>

namespace {

using namespace aw::update;

constexpr UINT kKilledExitCode = 42;

// Counts the steps of every thread: the engine takes some steps on several
// threads at once (the finish deletes backups in parallel). The thread whose
// step is the k-th ends the process; a step another thread completes in the
// meantime is one a crash at that moment could have let through as well,
// and no thread goes on past a step counted after the k-th.
//
// With a delay, the k-th step only starts a clock, and the process ends that
// many microseconds later, wherever its threads then are (inside a step
// included); the driver reports how long after the k-th step it got to its
// end when the kill came too late.
class KillAfterStep final : public DurableStepWatcher {
public:
    KillAfterStep(std::uint64_t killAfter, std::uint64_t delayUs) : killAfter_(killAfter), delayUs_(delayUs) {}
    void stepTaken() override
    {
        const std::uint64_t step = ++steps_;
        if (step != killAfter_) {
            if (killAfter_ != 0 && step > killAfter_ && delayUs_ == 0) {
                ::Sleep(INFINITE);
            }
            return;
        }
        if (delayUs_ == 0) {
            ::TerminateProcess(::GetCurrentProcess(), kKilledExitCode);
        }
        markedAt_.store(nowUs());
        std::thread([delayUs = delayUs_, from = markedAt_.load()] {
            const std::uint64_t deadline = from + delayUs;
            // Sleep gets within a few milliseconds; the rest is waited out
            // on the clock.
            if (deadline > nowUs() + 5000) {
                ::Sleep(static_cast<DWORD>((deadline - nowUs()) / 1000 - 4));
            }
            while (nowUs() < deadline) {
            }
            ::TerminateProcess(::GetCurrentProcess(), kKilledExitCode);
        }).detach();
    }
    std::uint64_t steps() const { return steps_.load(); }
    // Microseconds from the k-th step to now; 0 when it was not taken.
    std::uint64_t sinceMarked() const
    {
        const std::uint64_t at = markedAt_.load();
        return at != 0 ? nowUs() - at : 0;
    }

    static std::uint64_t nowUs()
    {
        static const LARGE_INTEGER frequency = [] {
            LARGE_INTEGER f{};
            ::QueryPerformanceFrequency(&f);
            return f;
        }();
        LARGE_INTEGER now{};
        ::QueryPerformanceCounter(&now);
        const auto ticks = static_cast<std::uint64_t>(now.QuadPart);
        const auto perSecond = static_cast<std::uint64_t>(frequency.QuadPart);
        return ticks / perSecond * 1000000u + ticks % perSecond * 1000000u / perSecond;
    }

private:
    std::uint64_t killAfter_;
    std::uint64_t delayUs_;
    std::atomic<std::uint64_t> steps_{0};
    std::atomic<std::uint64_t> markedAt_{0};
};

UpdateState waitForRest(const UpdateController& controller)
{
    while (isBusy(controller.snapshot().state)) {
        ::Sleep(2);
    }
    return controller.snapshot().state;
}

// The message as UTF-16 code units, four hexadecimal digits each: a pipe
// carries bytes, and the tests compare wide texts.
std::string hexUnits(const std::wstring& text)
{
    std::string hex;
    char unit[5];
    for (const wchar_t c : text) {
        std::snprintf(unit, sizeof unit, "%04x", static_cast<unsigned>(c));
        hex += unit;
    }
    return hex;
}

// What the update panel would say of the snapshot's failure.
std::wstring shownText(const UpdateSnapshot& snapshot)
{
    return snapshot.failure ? aw::failureText(*snapshot.failure) : std::wstring();
}

// When wmain began: the time a timed kill counts from.
ULONGLONG startTick = 0;

void report(const KillAfterStep& watch, UpdateState state, const std::wstring& message)
{
    std::printf("steps %llu\nstate %d\nmessage %s\nelapsed %llu\n", static_cast<unsigned long long>(watch.steps()),
                static_cast<int>(state), hexUnits(message).c_str(),
                static_cast<unsigned long long>(::GetTickCount64() - startTick));
    if (const std::uint64_t since = watch.sinceMarked(); since != 0) {
        std::printf("marked %llu\n", static_cast<unsigned long long>(since));
    }
    // What the job did, for a test that finds it ended otherwise than due.
    for (const std::string& event : aw::test::latestJobEvents()) {
        std::printf("event %s\n", event.c_str());
    }
    std::fflush(stdout);
}

int installFiles(const std::wstring& root, const std::wstring& planFile, KillAfterStep& watch,
                 const std::wstring& heldFile)
{
    aw::UniqueHandle held;
    if (!heldFile.empty()) {
        held.reset(::CreateFileW((root + L"\\" + heldFile).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr));
    }
    UpdateState state = UpdateState::GameUpdated;
    std::wstring message;
    try {
        const InstallLock lock = acquireInstallLock(root, 0);
        UpdatePlan plan;
        plan.actions = parseJournal(planFile);
        // Held as the install job holds its verified downloads.
        HeldDownloads downloads(plan.actions.size());
        for (std::size_t n = 0; n < plan.actions.size(); ++n) {
            if (plan.actions[n].op != kDeleteFile) {
                downloads[n] = holdFile(partPath(root, plan.actions[n].fileIndex, false));
            }
        }
        ScopedDurableStepWatcher inPlace(watch);
        installGameFiles(root, plan, std::move(downloads));
    } catch (const Failure& failure) {
        state = UpdateState::Failed;
        message = aw::failureText(failure);
    }
    report(watch, state, message);
    return 0;
}

int recover(const std::wstring& root, KillAfterStep& watch)
{
    ScopedDurableStepWatcher inPlace(watch);
    UpdateController controller;
    controller.open(root);
    const UpdateState state = waitForRest(controller);
    report(watch, state, shownText(controller.snapshot()));
    return 0;
}

// Ends the process `ms` milliseconds from now, whatever its threads do then.
void killAfterMs(DWORD ms)
{
    std::thread([ms] {
        ::Sleep(ms);
        ::TerminateProcess(::GetCurrentProcess(), kKilledExitCode);
    }).detach();
}

// The controller as a check that found these releases leaves it.
void acceptFeedManifests(UpdateController& controller, const std::wstring& gameManifest,
                         const std::wstring& launcherManifest)
{
    const ReleaseKey key = importReleaseKey(readFeedConfig(controller.installRoot).publicKeyHex);
    controller.latestGameManifest =
        parseReleaseManifest(readSmallFile(gameManifest, kMaxManifestBytes), key, ManifestKind::GameManifest);
    controller.latestLauncherManifest =
        parseReleaseManifest(readSmallFile(launcherManifest, kMaxManifestBytes), key, ManifestKind::LauncherManifest);
    controller.setState(UpdateState::UpdateAvailable);
}

int install(const std::wstring& root, const std::wstring& gameManifest, const std::wstring& launcherManifest,
            KillAfterStep& watch)
{
    UpdateController controller;
    controller.installRoot = root;
    try {
        acceptFeedManifests(controller, gameManifest, launcherManifest);
    } catch (const Failure& failure) {
        report(watch, UpdateState::Failed, aw::failureText(failure));
        return 0;
    }
    ScopedDurableStepWatcher inPlace(watch);
    controller.startInstall();
    // The message only once the job has ended: read beside the wait as one
    // call's arguments, it could be read first.
    const UpdateState state = waitForRest(controller);
    report(watch, state, shownText(controller.snapshot()));
    return 0;
}

int swap(const std::wstring& root, KillAfterStep& watch)
{
    int outcome = 3;
    std::wstring message;
    try {
        ScopedDurableStepWatcher inPlace(watch);
        outcome = static_cast<int>(swapLauncherExecutable(root));
    } catch (const Failure& failure) {
        message = aw::failureText(failure);
    }
    report(watch, static_cast<UpdateState>(outcome), message);
    return 0;
}

int handOver(const std::wstring& root, KillAfterStep& watch)
{
    UpdateController controller;
    controller.installRoot = root;
    controller.setState(UpdateState::LauncherRestartPending);
    LauncherHandover handover;
    {
        ScopedDurableStepWatcher inPlace(watch);
        handover = controller.startLauncherUpdate(root + L"\\" + kLauncherExecutable);
    }
    report(watch, static_cast<UpdateState>(handover.started ? 0 : 3),
           handover.failure ? aw::failureText(*handover.failure) : std::wstring());
    return 0;
}

// "<k>" or "<k>+<microseconds>".
KillAfterStep killAfter(const wchar_t* text)
{
    wchar_t* end = nullptr;
    const std::uint64_t step = std::wcstoull(text, &end, 10);
    return KillAfterStep(step, *end == L'+' ? std::wcstoull(end + 1, nullptr, 10) : 0);
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    startTick = ::GetTickCount64();
    const std::wstring mode = argc >= 3 ? argv[1] : L"";
    const std::wstring root = argc >= 3 ? argv[2] : L"";
    if (mode == L"files" && argc >= 5) {
        KillAfterStep watch = killAfter(argv[4]);
        return installFiles(root, argv[3], watch, argc >= 6 ? argv[5] : L"");
    }
    if (mode == L"recover" && argc >= 4) {
        KillAfterStep watch = killAfter(argv[3]);
        return recover(root, watch);
    }
    if (mode == L"install" && argc >= 6) {
        KillAfterStep watch = killAfter(argv[5]);
        if (argc >= 7) {
            killAfterMs(static_cast<DWORD>(std::wcstoul(argv[6], nullptr, 10)));
        }
        return install(root, argv[3], argv[4], watch);
    }
    if (mode == L"swap" && argc >= 4) {
        KillAfterStep watch = killAfter(argv[3]);
        if (argc >= 5) {
            killAfterMs(static_cast<DWORD>(std::wcstoul(argv[4], nullptr, 10)));
        }
        return swap(root, watch);
    }
    if (mode == L"handover" && argc >= 4) {
        KillAfterStep watch = killAfter(argv[3]);
        return handOver(root, watch);
    }
    return 3;
}
