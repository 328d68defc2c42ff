#pragma once

#include <string>

namespace LauncherUpdate {
class UpdateController;
}

namespace aw {

// Absolute, "." and ".." removed, backslashes, no trailing separator unless
// the path is a bare root. Throws Failure when the path cannot be resolved.
std::wstring normalizeInstallRoot(const std::wstring& installDir);

// Gives the controller its root and starts recovery when older update records
// or an unfinished transaction wait. Never throws: a problem becomes the
// controller's Failed state and startup goes on.
void openInstallRoot(LauncherUpdate::UpdateController& controller, const std::wstring& installDir);

}  // namespace aw
