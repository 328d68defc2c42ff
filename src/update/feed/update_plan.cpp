#include "update/feed/update_plan.h"

#include "update/install/failure.h"

namespace LauncherUpdate {

void checkReleaseOrder(const ReleaseManifest& candidate, const std::optional<ReleaseManifest>& current)
{
    if (!current) {
        return;
    }
    if (candidate.releaseNumber < current->releaseNumber) {
        raiseFailure(L"更新源版本早于本机，无法更新。");
    }
    // The signature lines may differ: a re-signed release is the same release.
    if (candidate.releaseNumber == current->releaseNumber && signedBody(candidate.text) != signedBody(current->text)) {
        raiseFailure(L"更新源重复使用了同一版本号。");
    }
}

}  // namespace LauncherUpdate
