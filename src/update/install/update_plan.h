// What an update does to the game directory: the actions that bring the
// files on disk to the latest release, and the release-order rule that keeps
// a feed from going back or reusing a release number.
#pragma once

#include "update/manifest/release_manifest.h"
#include "update/manifest/verified_files.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace aw::update {

// The letters are also what the transaction journal writes.
inline constexpr std::int32_t kAddFile = 'A';
inline constexpr std::int32_t kReplaceFile = 'R';
inline constexpr std::int32_t kDeleteFile = 'D';

struct PlanAction {
    std::int32_t op = kAddFile;
    std::uint64_t fileIndex = 0;  // in the latest manifest for "A" and "R"; 0 for "D"
    std::string path;             // as written in its manifest

    friend bool operator==(const PlanAction&, const PlanAction&) = default;
};

struct UpdatePlan {
    // Adds and replaces in the latest manifest's order, then deletes in the
    // installed manifest's order.
    std::vector<PlanAction> actions;
    std::uint64_t totalBytes = 0;  // sizes of the "A" and "R" files
};

// Compares the latest release with the files on disk, after refusing a
// release below the install's floor or out of order. With `verified`, a
// game file recorded there under its present identity is not read again,
// every file hashed is recorded, and entries for paths neither release
// lists are dropped. Throws Failure or Interrupted.
UpdatePlan buildUpdatePlan(const std::wstring& installRoot, const ReleaseManifest& latest,
                           const std::optional<ReleaseManifest>& installed, const std::atomic<bool>& cancelFlag,
                           VerifiedFiles* verified = nullptr);

// A feed may move forward, or serve the same release again under a new
// signature; it may not go back nor reuse a number for other content.
// Throws Failure.
void checkReleaseOrder(const ReleaseManifest& candidate, const std::optional<ReleaseManifest>& current);

}  // namespace aw::update
