// Replacing the game's files as one transaction, by renames only: every new
// file is already downloaded and verified in the state directory, the
// journal is written, old files move into backups and new files into place,
// and one last rename commits. Until then recovery can put every file back;
// after it, recovery completes the install instead.
#pragma once

#include "common/unique_resource.h"
#include "update/install/update_plan.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace aw::update {

// What an install moves into place, one entry per action of its plan: for an
// "A" or "R" its download, held (holdFile) since it was last verified, so
// that the file moved is the file verified; nothing for a "D".
using HeldDownloads = std::vector<aw::UniqueHandle>;

// Shown each file moved into place after the install finished, while the
// file is still held as it was since its verification: `action` is its
// index in the plan, `file` the handle that holds it.
using InstalledFileVisitor = std::function<void(std::size_t action, HANDLE file)>;

// Applies the plan, moving each download through its held handle, commits
// and finishes. A failed move or commit is undone at once; when the undo
// fails too, "active" stays for a later recovery. Every download is
// released by the time it returns. Throws Failure.
void installGameFiles(const std::wstring& installRoot, const UpdatePlan& plan, HeldDownloads downloads,
                      const InstalledFileVisitor& visitInstalled = {});

// Records the candidate release as installed and clears the backups and the
// committed journal. Repeatable: a finish cut off anywhere can run again.
// Throws Failure.
void finishInstall(const std::wstring& installRoot, const std::vector<PlanAction>& actions);

}  // namespace aw::update
