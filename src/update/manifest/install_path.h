// The rules every path an update may write, replace or delete must pass: it
// stays inside the game's program and content folders and avoids anything
// Windows treats specially. The lower-case result is the path's identity
// throughout the engine. Pure functions, free of I/O.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace aw::update {

// A '/'-separated path relative to the install directory, as a manifest or
// the journal writes it; returns it with ASCII letters in lower case or
// throws Failure with the first rule it breaks.
std::string normalizeInstallPath(std::string_view path);

// Throws Failure when one path of the set names a folder of another, so no
// file could be created where another needs a folder.
void checkPathConflicts(const std::set<std::string>& normalizedPaths);

// The first such pair: a path of the set, then a path of the set below it;
// empty when there is none.
std::optional<std::pair<std::string, std::string>> findPathConflict(const std::set<std::string>& normalizedPaths);

}  // namespace aw::update
