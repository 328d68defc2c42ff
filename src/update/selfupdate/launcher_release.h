// Which launcher this build is (launcher_build.h), and whether a feed's
// launcher release must replace the executable on disk.
#pragma once

#include "update/manifest/launcher_build.h"
#include "update/manifest/release_manifest.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace aw::update {

// Whether the launcher executable must be replaced by the latest launcher
// release. Throws Failure or Interrupted.
bool launcherUpdateNeeded(const std::wstring& installRoot, const std::optional<ReleaseManifest>& latest,
                          const std::optional<ReleaseManifest>& installed, const std::atomic<bool>& cancelFlag);

}  // namespace aw::update
