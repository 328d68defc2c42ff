#include "update/install/update_controller.h"

namespace LauncherUpdate {

// The feed client is not in this build yet, so there is no feed address to
// ask: the check reports exactly that.
UpdateState runCheckJob(UpdateController& controller)
{
    controller.publish([](UpdateSnapshot& fields) {
        const UpdateState running = fields.state;
        fields = UpdateSnapshot{};
        fields.state = running;
    });
    controller.latestGameManifest.reset();
    controller.latestLauncherManifest.reset();
    controller.checkCancelled();
    return FeedNotConfigured;
}

}  // namespace LauncherUpdate
