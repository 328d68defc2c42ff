#include "update/selfupdate/launcher_release.h"

#include "update/core/failure.h"
#include "update/core/file_operations.h"
#include "update/core/state_directory.h"
#include "update/install/update_plan.h"
#include "update/manifest/file_hash.h"

namespace aw::update {

bool launcherUpdateNeeded(const std::wstring& installRoot, const std::optional<ReleaseManifest>& latest,
                          const std::optional<ReleaseManifest>& installed, const std::atomic<bool>& cancelFlag)
{
    if (!latest) {
        return false;
    }
    if (latest->releaseNumber < kBuiltInLauncherRelease) {
        raiseFailure(FailureKind::FeedLauncherOlder);
    }
    checkReleaseOrder(*latest, installed);
    const std::wstring executable = safePath(installRoot, kLauncherExecutable, false);
    return !fileMatches(executable, latest->files.front(), cancelFlag);
}

}  // namespace aw::update
