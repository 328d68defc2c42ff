// Which launcher this build is, and whether a feed's launcher release must
// replace the executable on disk.
#pragma once

#include "update/manifest/release_manifest.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace aw::update {

// The launcher this build is (set at configure time, launcher_release.cpp).
// Stored launcher records below it are not shown, and a feed may never offer
// an older one.
extern const std::uint64_t kBuiltInLauncherRelease;
extern const wchar_t kBuiltInLauncherVersion[];

// Whether the launcher executable must be replaced by the latest launcher
// release. Throws Failure or Interrupted.
bool launcherUpdateNeeded(const std::wstring& installRoot, const std::optional<ReleaseManifest>& latest,
                          const std::optional<ReleaseManifest>& installed, const std::atomic<bool>& cancelFlag);

}  // namespace aw::update
