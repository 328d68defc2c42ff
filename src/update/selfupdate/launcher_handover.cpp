#include "common/unique_resource.h"
#include "shell/launcher_main.h"
#include "shell/message_box.h"
#include "update/install/failure.h"
#include "update/install/file_operations.h"
#include "update/install/install_lock.h"
#include "update/install/update_controller.h"
#include "update/selfupdate/launcher_process.h"
#include "update/selfupdate/launcher_staging.h"

namespace LauncherUpdate {

namespace {

// What the worker needs to wait for this process to end and nothing more.
constexpr DWORD kWorkerAccessToLauncher = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;

// Hands the swap to a copy of this launcher in the state directory, which
// waits for this process to end. Throws Failure.
void startReplacementWorker(const std::wstring& installRoot, const std::wstring& runningPath)
{
    const InstallLock lock = acquireInstallLock(installRoot, 0);
    // The worker replaces the launcher of the install root under its own
    // name; a launcher run from another file would be left as it is while
    // the one it does not know about is swapped.
    const std::wstring launcher = safePath(installRoot, kLauncherExecutable, false);
    if (!sameNameIgnoringCase(launcher, lexicallyNormalPath(runningPath))) {
        raiseFailure(L"请用游戏目录内原名的启动器执行更新。");
    }
    copyIntoStateDir(installRoot, launcher, kLauncherWorkerCopy);

    aw::UniqueHandle self;
    if (!::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentProcess(), ::GetCurrentProcess(), self.put(),
                           kWorkerAccessToLauncher, TRUE, 0)) {
        raiseWindowsFailure(L"无法准备启动器退出与重启", ::GetLastError());
    }
    const aw::UniqueHandle worker =
        startProcess(statePath(installRoot, kLauncherWorkerCopy, false), installRoot, aw::kWorkerOption, self.get());
}

}  // namespace

bool UpdateController::startLauncherUpdate(HWND owner, const std::wstring& launcherPath)
{
    if (snapshot().state != LauncherRestartPending) {
        return false;
    }
    // Runs on the window's thread: nothing may leave it as an exception.
    try {
        startReplacementWorker(installRoot, launcherPath);
        return true;
    } catch (const Failure& failure) {
        aw::showMessageBox(owner, failure.message, MB_ICONERROR);
    } catch (...) {
        aw::showMessageBox(owner, L"无法完成启动器更新。", MB_ICONERROR);
    }
    return false;
}

}  // namespace LauncherUpdate
