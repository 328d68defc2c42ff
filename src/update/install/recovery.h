// Bringing the install directory back to one whole release after an install
// was cut off: records of older launchers are moved into place first, then
// an uncommitted install is undone and a committed one finished.
#pragma once

#include "update/feed/update_plan.h"
#include "update/install/update_controller.h"

#include <string>
#include <vector>

namespace LauncherUpdate {

// The first step of every check and install, which already hold the install
// lock: when old records or an unfinished transaction exist, the controller
// shows Recovering while they are dealt with, then jobState again.
void recoverPendingWork(UpdateController& controller, UpdateState jobState);

// Undoes "active" or finishes "committed", whichever the state directory
// holds; nothing when it holds neither. Runs with the install lock held and
// never looks at a cancel flag. Throws Failure.
void recoverTransaction(const std::wstring& installRoot);

// Puts back every file of an uncommitted install, last action first, then
// deletes "active". Each completed step removes its own precondition, so an
// undo cut off anywhere can simply run again. Throws Failure, leaving the
// actions after the one that failed undone and "active" in place.
void rollBackInstall(const std::wstring& installRoot, const std::vector<PlanAction>& actions);

}  // namespace LauncherUpdate
