// The process entry: the three modes, the window mode's startup and teardown.
#pragma once

#include "common/gdiplus_api.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace aw {

int launcherMain(HINSTANCE instance, const wchar_t* commandTail, int showCommand);

// Full path of the running executable; empty when it cannot be had.
std::wstring getLauncherPath();

// The value after `option` when the tail is exactly the option followed by
// 1 to 19 decimal digits that fit in 64 bits; 0 otherwise.
std::uint64_t parseHandleArgument(std::wstring_view tail, std::wstring_view option);

enum class LauncherMode { HeadsetProbe, ReplacementWorker, Window };
LauncherMode selectLauncherMode(std::wstring_view tail);

inline constexpr wchar_t kProbeOption[] = L"--openxr-probe";
inline constexpr wchar_t kWorkerOption[] = L"--apply-launcher-update ";
inline constexpr wchar_t kUpdatedLauncherOption[] = L"--updated-launcher ";

}  // namespace aw
