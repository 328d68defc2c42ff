// Bringing the install directory back to one whole release after an install
// was cut off: records of older launchers are moved into place first, then
// an uncommitted install is undone and a committed one finished.
#pragma once

#include "update/install/update_controller.h"

#include <string>

namespace LauncherUpdate {

// The first step of every check and install, which already hold the install
// lock: when old records or an unfinished transaction exist, the controller
// shows Recovering while they are dealt with, then jobState again.
void recoverPendingWork(UpdateController& controller, UpdateState jobState);

}  // namespace LauncherUpdate
