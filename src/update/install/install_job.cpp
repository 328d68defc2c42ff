#include "update/install/update_controller.h"

namespace LauncherUpdate {

// Only reachable from UpdateAvailable, which no check in this build reports.
UpdateState runInstallJob(UpdateController& controller)
{
    controller.checkCancelled();
    raiseFailure(L"更新遇到异常。请稍后重试。");
}

}  // namespace LauncherUpdate
