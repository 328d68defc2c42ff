// Starts the game beside the launcher, unless an update or another launch
// holds the install directory or an interrupted update waits for recovery.
#pragma once

#include <windows.h>

#include <string>

namespace aw::update {
class UpdateController;
}

namespace aw {

inline constexpr wchar_t kGameExecutableName[] = L"AshgroveWarden.exe";

// True when the game process was created. Every refusal is shown in a box
// owned by `owner`. installDir ends in a separator.
bool launchGame(aw::update::UpdateController& controller, HWND owner, const std::wstring& installDir, bool vr);

// Creates the game process with the mode's switches and the install folder
// as current directory; shows its own failure. The game is neither waited
// for nor watched.
bool startGameProcess(HWND owner, const std::wstring& installDir, bool vr);

}  // namespace aw
