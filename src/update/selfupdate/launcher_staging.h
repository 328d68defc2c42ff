// The launcher's own release records in the state directory: which launcher
// release the executable on disk is, and the candidate an install stages.
#pragma once

#include "update/manifest/release_manifest.h"

#include <atomic>
#include <optional>
#include <string>

namespace aw::update {

class ReleaseKey;

// The launcher release that describes the executable on disk, if any record
// does. A swap the worker could not confirm still counts once the executable
// is byte for byte the candidate's file. Throws Failure or Interrupted.
std::optional<ReleaseManifest> effectiveLauncherManifest(const std::wstring& installRoot, const ReleaseKey& key,
                                                         const std::atomic<bool>& cancelFlag);

// Records `latest` as the launcher candidate. A staged "launcher.part" of
// another release is deleted first; one of the same release (re-signed or
// not) stays to be resumed. Throws Failure.
void stageLauncherCandidate(const std::wstring& installRoot, const ReleaseKey& key, const ReleaseManifest& latest);

}  // namespace aw::update
