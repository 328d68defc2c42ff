// Whether the game of this installation runs, so that its files are not
// replaced under it.
#pragma once

#include <string>

namespace aw::update {

// True when a process named "AshgroveWarden.exe" or
// "AshgroveWarden-Win64-Shipping.exe" runs from its place under installRoot.
// A game-named process that cannot be examined counts as running. Throws
// aw::update::Failure when the process list cannot be read.
bool isGameRunning(const std::wstring& installRoot);

// Whether an image path names one of the two game executables under the
// root, whatever its letter case, '/' or "." and ".." parts.
bool isGameImagePath(const std::wstring& installRoot, const std::wstring& imagePath);

}  // namespace aw::update
