#include "update/install/update_controller.h"

namespace LauncherUpdate {

// The feed client is not in this build yet, so there is no feed address to
// ask: the check reports exactly that.
UpdateState runCheckJob(UpdateController& controller)
{
    {
        std::lock_guard<std::mutex> hold(controller.lock);
        controller.installedVersion.clear();
        controller.latestVersion.clear();
        controller.message.clear();
        controller.launcherVersion.clear();
        controller.latestLauncherVersion.clear();
        controller.launcherUpdateIncluded = false;
        controller.bytesDone = 0;
        controller.bytesTotal = 0;
        controller.fileCount = 0;
    }
    controller.latestGameManifest.reset();
    controller.latestLauncherManifest.reset();
    controller.checkCancelled();
    return FeedNotConfigured;
}

}  // namespace LauncherUpdate
