/*
 * Compares a release with the files on disk and lists the adds, replacements and deletions that
 * lead from one to the other. The release checks throw before any game file is hashed. A first
 * pass over the latest manifest settles the files it lists, and a second pass over the installed
 * manifest finds the files to delete. Both passes share one record of verified files and stop when
 * the cancel flag is raised.
 */
#include "update/install/update_plan.h"

#include "update/core/failure.h"
#include "update/core/file_operations.h"
#include "update/install/release_floor.h"

#include <set>
#include <string_view>
#include <unordered_set>

namespace aw::update {

UpdatePlan buildUpdatePlan(const std::wstring& installRoot, const ReleaseManifest& latest,
                           const std::optional<ReleaseManifest>& installed, const std::atomic<bool>& cancelFlag,
                           VerifiedFiles* verified)
{
    checkGameReleaseFloor(latest, gameReleaseFloor(installRoot));
    checkReleaseOrder(latest, installed);

    // Without a caller's record an empty local one stands in, so both passes need no null checks,
    // and its entries are dropped on return.
    VerifiedFiles noRecord;
    VerifiedFiles& files = verified != nullptr ? *verified : noRecord;
    std::set<std::string, std::less<>> listedPaths;
    for (const ManifestFile& file : latest.files) {
        listedPaths.insert(file.normalizedPath);
    }
    if (installed) {
        for (const ManifestFile& file : installed->files) {
            listedPaths.insert(file.normalizedPath);
        }
    }
    files.keepOnly(VerifiedPlace::GameFile, listedPaths);

    UpdatePlan plan;
    std::unordered_set<std::string_view> latestPaths;
    latestPaths.reserve(latest.files.size());
    for (std::size_t i = 0; i < latest.files.size(); ++i) {
        throwIfCancelled(cancelFlag);
        const ManifestFile& file = latest.files[i];
        latestPaths.insert(file.normalizedPath);
        const std::wstring onDisk = installFilePath(installRoot, file.path, false);
        // What is on disk counts, not what was recorded: a file that already
        // holds the latest bytes needs nothing, whatever the installed
        // manifest says.
        if (files.fileMatches(onDisk, VerifiedPlace::GameFile, file, cancelFlag)) {
            continue;
        }
        // The index points into latest.files, so the plan belongs with this same manifest. If a
        // 10-byte file matches and files of 30 and 50 bytes do not, totalBytes ends at 80.
        plan.actions.push_back({pathExists(onDisk) ? kReplaceFile : kAddFile, i, file.path});
        plan.totalBytes += file.size;
    }

    if (installed) {
        for (const ManifestFile& file : installed->files) {
            // The first pass settled this path. Comparing normalised paths keeps a mere change of
            // spelling from deleting a file the latest release still lists.
            if (latestPaths.contains(file.normalizedPath)) {
                continue;
            }
            throwIfCancelled(cancelFlag);
            const std::wstring onDisk = installFilePath(installRoot, file.path, false);
            if (!pathExists(onDisk)) {
                continue;
            }
            // Whatever changed it (a mod, a save the game put there, the
            // user) is not ours to throw away.
            if (!files.fileMatches(onDisk, VerifiedPlace::GameFile, file, cancelFlag)) {
                // One changed file fails the whole plan, so no partial plan is returned. This
                // guards deletions only: a changed file that the latest release lists is planned
                // as a replacement.
                raiseFailure(FailureKind::OldGameFileModified);
            }
            plan.actions.push_back({kDeleteFile, 0, file.path});
        }
    }
    return plan;
}

void checkReleaseOrder(const ReleaseManifest& candidate, const std::optional<ReleaseManifest>& current)
{
    if (!current) {
        return;
    }
    // With release 7 current, 6 throws, 8 passes, and 7 passes only if the signed bodies are
    // equal.
    if (candidate.releaseNumber < current->releaseNumber) {
        raiseFailure(FailureKind::FeedReleaseOlder);
    }
    // The signature lines may differ: a re-signed release is the same release.
    if (candidate.releaseNumber == current->releaseNumber && signedBody(candidate.text) != signedBody(current->text)) {
        raiseFailure(FailureKind::FeedReusedReleaseNumber);
    }
}

}  // namespace aw::update
