// Moves the records of older launchers (the folder ".ashgrove-update" and the
// feed settings "LauncherUpdate.ini") into the state directory, so that the
// recovery that follows finds an interrupted install wherever it was written.
#pragma once

#include <string>

namespace aw::update {

// Runs only while the install lock is held. Each move is one rename, so a
// crash leaves either the old or the new arrangement of each folder.
void migrateLegacyState(const std::wstring& installRoot);

// A folder rename that waits out a scanner or an explorer window holding the
// folder: up to 20 attempts, 75 ms apart, for sharing violation and access
// denied only. The rename that succeeds is one durable step.
void moveDirectoryWithRetry(const std::wstring& source, const std::wstring& target);

// "<process id>-<tick count>": names what migration moves aside.
std::wstring uniqueSuffix();

}  // namespace aw::update
