// The two user choices kept between runs, in the current user's registry.
#pragma once

#include "ui/launcher_settings.h"

namespace aw {

struct WindowState;

inline constexpr wchar_t kSettingsKey[] = L"Software\\AshgroveWarden\\Launcher";

// Never fails: missing, mistyped or out-of-range values fall back.
LauncherSettings readLauncherSettings();

// Writes only the values that differ; true when every attempted write worked.
bool writeLauncherSettings(const LauncherSettings& previous, const LauncherSettings& next);

// Acts only while the settings panel is open: saves what changed since it
// opened, and tells the user when that fails.
void saveSettingsIfChanged(WindowState& state);

}  // namespace aw
