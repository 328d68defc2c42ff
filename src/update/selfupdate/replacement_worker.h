#pragma once

#include <cstdint>
#include <string>

namespace LauncherUpdate {

// Worker mode: swaps in a staged launcher. Returns the process exit code:
// 0 once the new launcher confirmed, 1 in every other case.
int replaceLauncher(const std::wstring& workerPath, std::uint64_t handleValue);

}  // namespace LauncherUpdate
