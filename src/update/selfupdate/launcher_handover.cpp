#include "update/selfupdate/launcher_handover.h"

#include "common/command_line.h"
#include "common/support_log.h"
#include "common/unique_resource.h"
#include "update/core/failure.h"
#include "update/core/file_operations.h"
#include "update/core/install_lock.h"
#include "update/core/state_directory.h"
#include "update/selfupdate/launcher_process.h"

namespace aw::update {

namespace {

// What the worker needs to wait for this process to end and nothing more.
constexpr DWORD kWorkerAccessToLauncher = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;

}  // namespace

void startReplacementWorker(const std::wstring& installRoot, const std::wstring& runningPath)
{
    const InstallLock lock = acquireInstallLock(installRoot, 0);
    // The worker replaces the launcher of the install root under its own
    // name; a launcher run from another file would be left as it is while
    // the one it does not know about is swapped.
    const std::wstring launcher = safePath(installRoot, kLauncherExecutable, false);
    if (!sameNameIgnoringCase(launcher, lexicallyNormalPath(runningPath))) {
        raiseFailure(FailureKind::HandoverNeedsOriginalLauncher);
    }
    copyIntoStateDir(installRoot, launcher, kLauncherWorkerCopy);

    aw::UniqueHandle self;
    if (!::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentProcess(), ::GetCurrentProcess(), self.put(),
                           kWorkerAccessToLauncher, TRUE, 0)) {
        raiseWindowsFailure(FailureKind::PrepareHandover, ::GetLastError());
    }
    const aw::UniqueHandle worker =
        startProcess(statePath(installRoot, kLauncherWorkerCopy, false), installRoot, kWorkerOption, self.get());
    logEvent("handover.worker-started", LogFields().add("worker-pid", std::uint64_t{::GetProcessId(worker.get())}));
}

}  // namespace aw::update
