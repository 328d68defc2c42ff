// The start-up recovery, and the same step at the start of every check and
// install: old records moved into place, an unfinished install undone or
// finished, the backup a confirmed launcher swap left behind deleted.
#pragma once

#include "update/engine/update_state.h"

namespace aw::update {

class UpdateController;

// The first step of every check and install, which already hold the install
// lock: when old records or an unfinished transaction exist, the controller
// shows Recovering while they are dealt with, then jobState again.
void recoverPendingWork(UpdateController& controller, UpdateState jobState);

// Returns the state the job ends in; reports errors only by throwing
// Failure or Interrupted.
UpdateState runRecoveryJob(UpdateController& controller);

}  // namespace aw::update
