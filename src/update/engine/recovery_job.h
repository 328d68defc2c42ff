// The start-up recovery, and the same step at the start of every check and
// install: old records moved into place, an unfinished install undone or
// finished, the backup a confirmed launcher swap left behind deleted.
#pragma once

#include "update/engine/update_state.h"

#include <string>

namespace aw::update {

class UpdateController;

// Old records or a transaction journal wait: the work recoverInstallRoot
// does, under the Recovering state.
bool recordsAwaitRecovery(const std::wstring& installRoot);

// The start-up's question: records await recovery, or a confirmed launcher
// swap left its backup. Either way the recovery job runs before anything else.
bool recoveryDue(const std::wstring& installRoot);

// The game start's question: an install stopped while it was replacing game
// files ("active"), or an older launcher left a transaction of its own. A
// committed journal alone does not count: finishing it touches only the
// state directory, so the game files are whole.
bool gameFilesAwaitRecovery(const std::wstring& installRoot);

// The first step of every check and install, which already hold the install
// lock: when old records or an unfinished transaction exist, the controller
// shows Recovering while they are dealt with, then jobState again.
void recoverPendingWork(UpdateController& controller, UpdateState jobState);

// Returns the state the job ends in; reports errors only by throwing
// Failure or Interrupted.
UpdateState runRecoveryJob(UpdateController& controller);

}  // namespace aw::update
