// Bringing the install directory back to one whole release after an install
// was cut off: records of older launchers are moved into place first, then
// an uncommitted install is undone and a committed one finished.
#pragma once

#include "update/install/update_plan.h"

#include <string>
#include <vector>

namespace aw::update {

// Moves the records of older launchers into place, then deals with an
// unfinished transaction as recoverTransaction does. Throws Failure.
void recoverInstallRoot(const std::wstring& installRoot);

// Undoes "active" or finishes "committed", whichever the state directory
// holds; nothing when it holds neither. Runs with the install lock held and
// never looks at a cancel flag. Throws Failure.
void recoverTransaction(const std::wstring& installRoot);

// Puts back every file of an uncommitted install, last action first, then
// deletes "active". Each completed step removes its own precondition, so an
// undo cut off anywhere can simply run again. Throws Failure, leaving the
// actions after the one that failed undone and "active" in place.
void rollBackInstall(const std::wstring& installRoot, const std::vector<PlanAction>& actions);

}  // namespace aw::update
