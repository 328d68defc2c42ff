// The install job: the checked release verified again, staged, downloaded
// and installed as one transaction; ends GameUpdated, or
// LauncherRestartPending when a new launcher waits for the worker.
#pragma once

#include "update/engine/update_state.h"

namespace aw::update {

class UpdateController;

// Returns the state the job ends in; reports errors only by throwing
// Failure or Interrupted.
UpdateState runInstallJob(UpdateController& controller);

}  // namespace aw::update
