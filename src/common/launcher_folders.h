// The player's own folders of the launcher: everything it keeps for one
// user (imported pictures, the support log) lives under
// %LOCALAPPDATA%\AshgroveWarden\Launcher.
#pragma once

#include <string>
#include <string_view>

namespace aw {

// "<local application data>\AshgroveWarden\Launcher\<leaf>"; empty when
// the known folder is not available.
std::wstring launcherLocalFolder(std::wstring_view leaf);

// A known folder's path (FOLDERID_...), without a trailing separator; empty
// when it is not available.
std::wstring knownFolderPath(const void* folderId);

}  // namespace aw
