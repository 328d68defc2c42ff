#include "shell/install_root.h"

#include "update/install/install_lock.h"
#include "update/install/update_controller.h"

#include <windows.h>
#include <shlwapi.h>

#include <vector>

namespace aw {

using namespace LauncherUpdate;

std::wstring normalizeInstallRoot(const std::wstring& installDir)
{
    // GetFullPathNameW makes the path absolute and removes "." and ".."
    // lexically, without touching the disk.
    DWORD needed = ::GetFullPathNameW(installDir.c_str(), 0, nullptr, nullptr);
    std::vector<wchar_t> buffer(needed == 0 ? 1 : needed);
    DWORD written = needed == 0 ? 0 : ::GetFullPathNameW(installDir.c_str(), needed, buffer.data(), nullptr);
    if (written == 0 || written >= needed) {
        raiseFailure(L"无法识别游戏安装目录。");
    }
    std::wstring root(buffer.data(), written);
    for (wchar_t& c : root) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    // A bare root such as "C:\" keeps its separator.
    if (root.size() > 1 && root.back() == L'\\' && !::PathIsRootW(root.c_str())) {
        root.pop_back();
    }
    return root;
}

void openInstallRoot(UpdateController& controller, const std::wstring& installDir)
{
    try {
        controller.installRoot = normalizeInstallRoot(installDir);
        if (legacyStatePresent(controller.installRoot) || transactionPending(controller.installRoot)) {
            controller.startJob(Recovering, runRecoveryJob);
        }
    } catch (const Failure& failure) {
        controller.setState(Failed, failure.message);
    } catch (...) {
        controller.setState(Failed, L"无法识别游戏安装目录。");
    }
}

}  // namespace aw
