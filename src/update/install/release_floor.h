// The lowest game release a feed may still offer an install. The installed
// record alone is not enough: once "installed.manifest" is lost (deleted,
// or never written by an older launcher), any signed older release would
// look like an update, so the highest release this install has had is kept
// in a record of its own, and a build may set a minimum of its own.
#pragma once

#include "update/manifest/release_manifest.h"

#include <cstdint>
#include <string>

namespace aw::update {

// The build's minimum game release (0 unless the build sets one).
extern const std::uint64_t kMinimumGameRelease;

// The higher of the recorded floor and the build's minimum. A damaged record
// counts as absent: it only ever adds to what the installed record and the
// build already refuse. Throws Failure when the record cannot be read.
std::uint64_t gameReleaseFloor(const std::wstring& installRoot);

// Records `release` as the floor when it is higher than the recorded one;
// writes nothing otherwise. Throws Failure.
void raiseGameReleaseFloor(const std::wstring& installRoot, std::uint64_t release);

// Throws Failure "更新源版本早于本机，无法更新。" when `candidate` is below the floor.
void checkGameReleaseFloor(const ReleaseManifest& candidate, std::uint64_t floor);

}  // namespace aw::update
