// The launcher's command-line tail: which of its three modes a process runs,
// and the handle value some modes are given.
#pragma once

#include <cstdint>
#include <string_view>

namespace aw {

inline constexpr wchar_t kProbeOption[] = L"--openxr-probe";
inline constexpr wchar_t kWorkerOption[] = L"--apply-launcher-update ";
inline constexpr wchar_t kUpdatedLauncherOption[] = L"--updated-launcher ";

// The value after `option` when the tail is exactly the option followed by
// 1 to 19 decimal digits that fit in 64 bits; 0 otherwise.
std::uint64_t parseHandleArgument(std::wstring_view tail, std::wstring_view option);

enum class LauncherMode { HeadsetProbe, ReplacementWorker, Window };
LauncherMode selectLauncherMode(std::wstring_view tail);

}  // namespace aw
