#include "update/selfupdate/launcher_staging.h"

#include "update/core/failure.h"
#include "update/core/file_operations.h"
#include "update/core/state_directory.h"
#include "update/manifest/file_hash.h"
#include "update/manifest/signed_manifest.h"

namespace aw::update {

namespace {

// A text that has no signed body cannot be a manifest; parsed manifests
// never have this form, so only a corrupted caller reaches it.
std::string_view requireSignedBody(const std::string& text)
{
    const std::size_t lineFeed = text.find('\n');
    if (lineFeed == std::string::npos || lineFeed + 1 == text.size()) {
        raiseFailure(FailureKind::ManifestFormatInvalid);
    }
    return signedBody(text);
}

}  // namespace

std::optional<ReleaseManifest> effectiveLauncherManifest(const std::wstring& installRoot, const ReleaseKey& key,
                                                         const std::atomic<bool>& cancelFlag)
{
    std::optional<ReleaseManifest> installed =
        loadStoredManifest(installRoot, kLauncherInstalledRecord, key, ManifestKind::LauncherManifest);
    std::optional<ReleaseManifest> candidate =
        loadStoredManifest(installRoot, kLauncherCandidateRecord, key, ManifestKind::LauncherManifest);
    // Hashes the executable just when the candidate is strictly newer: with both records at
    // release 7 the installed one is returned unread.
    if (candidate && (!installed || installed->releaseNumber < candidate->releaseNumber)) {
        const std::wstring executable = safePath(installRoot, kLauncherExecutable, false);
        if (fileMatches(executable, candidate->files.front(), cancelFlag)) {
            return candidate;
        }
    }
    return installed;
}

void stageLauncherCandidate(const std::wstring& installRoot, const ReleaseKey& key, const ReleaseManifest& latest)
{
    const std::string_view latestBody = requireSignedBody(latest.text);
    const std::optional<ReleaseManifest> stored =
        loadStoredManifest(installRoot, kLauncherCandidateRecord, key, ManifestKind::LauncherManifest);
    // Bodies are compared rather than whole texts, so a new signature alone changes neither the
    // record nor the staged file.
    if (stored && signedBody(stored->text) == latestBody) {
        return;
    }
    // Deleting comes first: an interruption in between leaves the old record without a staged
    // file, not the new record beside another release's bytes.
    deleteFileIfPresent(statePath(installRoot, kLauncherStagingFile, false));
    writeStateFile(installRoot, kLauncherCandidateRecord, latest.text);
}

}  // namespace aw::update
