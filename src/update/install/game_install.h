// Replacing the game's files as one transaction, by renames only: every new
// file is already downloaded and verified in the state directory, the
// journal is written, old files move into backups and new files into place,
// and one last rename commits. Until then recovery can put every file back;
// after it, recovery completes the install instead.
#pragma once

#include "update/install/update_plan.h"

#include <cstdint>
#include <string>
#include <vector>

namespace aw::update {

// Applies the plan, commits and finishes. A failed move or commit is undone
// at once; when the undo fails too, "active" stays for a later recovery.
// Throws Failure.
void installGameFiles(const std::wstring& installRoot, const UpdatePlan& plan);

// Records the candidate release as installed and clears the backups and the
// committed journal. Repeatable: a finish cut off anywhere can run again.
// Throws Failure.
void finishInstall(const std::wstring& installRoot, const std::vector<PlanAction>& actions);

}  // namespace aw::update
