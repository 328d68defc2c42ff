// The process the crash tests kill: it runs one piece of the update engine on
// an install folder and, when asked, ends itself abruptly right after its
// k-th durable file step, as a crash or a power cut would stop the launcher.
//
//   install_crash_driver files <root> <plan journal> <kill after> [<held file>]
//       installGameFiles with the plan; the held file (relative to root) is
//       opened without delete sharing first, so moving it fails
//   install_crash_driver recover <root> <kill after>
//       what the launcher does at start-up: openInstallRoot and its RecoveryJob
//   install_crash_driver update <root> <kill after> [<kill after ms>]
//       a check, then the install, through the controller; with a time, the
//       process also ends itself that many milliseconds after it started,
//       wherever the update then is (downloads included)
//   install_crash_driver check <root>
//       a check through the controller
//
// A kill after step 0 never happens. The driver prints the steps it took,
// the final state and message, and exits with 0; a kill ends it with 42.
#include "common/unique_resource.h"
#include "shell/install_root.h"
#include "update/install/durable_steps.h"
#include "update/install/failure.h"
#include "update/install/game_install.h"
#include "update/install/install_lock.h"
#include "update/install/transaction_journal.h"
#include "update/install/update_controller.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>
#include <thread>

namespace {

using namespace LauncherUpdate;

constexpr UINT kKilledExitCode = 42;

class KillAfterStep final : public DurableStepWatcher {
public:
    explicit KillAfterStep(std::uint64_t killAfter) : killAfter_(killAfter) {}
    void stepTaken() override
    {
        if (++steps_ == killAfter_) {
            ::TerminateProcess(::GetCurrentProcess(), kKilledExitCode);
        }
    }
    std::uint64_t steps() const { return steps_; }

private:
    std::uint64_t killAfter_;
    std::uint64_t steps_ = 0;
};

UpdateState waitForRest(const UpdateController& controller)
{
    while (isBusy(controller.snapshot().state)) {
        ::Sleep(2);
    }
    return controller.snapshot().state;
}

std::string utf8(const std::wstring& text)
{
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), size, nullptr,
                              nullptr);
    }
    return bytes;
}

void report(const KillAfterStep& watch, UpdateState state, const std::wstring& message)
{
    std::printf("steps %llu\nstate %d\nmessage %s\n", static_cast<unsigned long long>(watch.steps()),
                static_cast<int>(state), utf8(message).c_str());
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
    UpdateState state = GameUpdated;
    std::wstring message;
    try {
        const InstallLock lock = acquireInstallLock(root, 0);
        UpdatePlan plan;
        plan.actions = parseJournal(planFile);
        ScopedDurableStepWatcher inPlace(watch);
        installGameFiles(root, plan);
    } catch (const Failure& failure) {
        state = Failed;
        message = failure.message;
    }
    report(watch, state, message);
    return 0;
}

int recover(const std::wstring& root, KillAfterStep& watch)
{
    ScopedDurableStepWatcher inPlace(watch);
    UpdateController controller;
    aw::openInstallRoot(controller, root);
    const UpdateState state = waitForRest(controller);
    report(watch, state, controller.snapshot().message);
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

int update(const std::wstring& root, KillAfterStep& watch, bool installToo)
{
    ScopedDurableStepWatcher inPlace(watch);
    UpdateController controller;
    controller.installRoot = root;
    controller.startCheck();
    if (waitForRest(controller) == UpdateAvailable && installToo) {
        controller.startInstall();
        waitForRest(controller);
    }
    const UpdateSnapshot result = controller.snapshot();
    report(watch, result.state, result.message);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3) {
        return 3;
    }
    const std::wstring mode = argv[1];
    const std::wstring root = argv[2];
    if (mode == L"files" && argc >= 5) {
        KillAfterStep watch(std::wcstoull(argv[4], nullptr, 10));
        return installFiles(root, argv[3], watch, argc >= 6 ? argv[5] : L"");
    }
    if (mode == L"check") {
        KillAfterStep never(0);
        return update(root, never, false);
    }
    if (argc < 4) {
        return 3;
    }
    KillAfterStep watch(std::wcstoull(argv[3], nullptr, 10));
    if (mode == L"recover") {
        return recover(root, watch);
    }
    if (mode == L"update") {
        if (argc >= 5) {
            killAfterMs(static_cast<DWORD>(std::wcstoul(argv[4], nullptr, 10)));
        }
        return update(root, watch, true);
    }
    return 3;
}
