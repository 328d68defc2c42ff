#include "update/engine/check_job.h"

#include "common/support_log.h"
#include "update/core/install_lock.h"
#include "update/core/state_directory.h"
#include "update/engine/recovery_job.h"
#include "update/engine/update_controller.h"
#include "update/feed/feed_config.h"
#include "update/feed/https_transport.h"
#include "update/install/recovery.h"
#include "update/install/release_floor.h"
#include "update/install/update_plan.h"
#include "update/manifest/release_key.h"
#include "update/manifest/signed_manifest.h"
#include "update/selfupdate/launcher_release.h"
#include "update/selfupdate/launcher_staging.h"

#include <optional>
#include <utility>

namespace aw::update {

namespace {

// What the check knows before it goes online.
struct InstalledReleases {
    std::optional<ReleaseManifest> game;
    std::optional<ReleaseManifest> launcher;  // the launcher's effective release
};

void publishInstalledVersions(UpdateController& controller, const InstalledReleases& installed)
{
    controller.publish([&](UpdateSnapshot& fields) {
        if (installed.game) {
            fields.installedVersion = installed.game->versionText;
        }
        // A record older than this build describes a launcher that has
        // since been replaced by this one.
        fields.launcherVersion = installed.launcher && installed.launcher->releaseNumber >= kBuiltInLauncherRelease
                                     ? installed.launcher->versionText
                                     : std::wstring(kBuiltInLauncherVersion);
    });
}

}  // namespace

// The CheckJob: whether the feed has anything to install, with versions,
// file count and bytes for the update panel. Writes nothing to disk itself
// but the release floor and the record of verified files; the recovery of
// interrupted work at its start may.
UpdateState runUpdateCheck(UpdateController& controller, FileTrust trust)
{
    const std::wstring& root = controller.installRoot;
    controller.latestGameManifest.reset();
    controller.latestLauncherManifest.reset();
    controller.publish([trust](UpdateSnapshot& fields) {
        fields = UpdateSnapshot{};
        fields.state = UpdateState::Checking;
        fields.verifyingFiles = trust == FileTrust::HashEveryFile;
    });

    // Declared first, so it is released last.
    const InstallLock lock = acquireInstallLock(root, 0);
    recoverPendingWork(controller, UpdateState::Checking);
    controller.checkCancelled();

    const FeedConfig config = readFeedConfig(root);
    if (config.feedUrl.empty() && config.publicKeyHex.empty()) {
        // A build without a feed or a key of its own, and an install that
        // names none: nothing to ask, and no key to read the stored records
        // with, so only this build's own launcher version is known.
        publishInstalledVersions(controller, {});
        return UpdateState::FeedNotConfigured;
    }
    const ReleaseKey key = importReleaseKey(config.publicKeyHex);
    InstalledReleases installed;
    installed.game = loadStoredManifest(root, kInstalledRecord, key, ManifestKind::GameManifest);
    installed.launcher = effectiveLauncherManifest(root, key, controller.cancelFlag);
    if (installed.game) {
        // Installs recorded before the floor existed get theirs here.
        raiseGameReleaseFloor(root, installed.game->releaseNumber);
    }
    publishInstalledVersions(controller, installed);
    if (config.feedUrl.empty()) {
        return UpdateState::FeedNotConfigured;
    }

    logFeedHost(config);
    const FeedSession session = openFeedSession(config);
    ReleaseManifest latestGame = parseReleaseManifest(
        *fetchManifest(session, kLatestManifestName, controller.cancelFlag, false), key, ManifestKind::GameManifest);
    VerifiedFiles verified(root,
                           trust == FileTrust::HashEveryFile ? VerifiedRecordUse::Ignore : VerifiedRecordUse::Read);
    const UpdatePlan plan = thenSave(
        verified, [&] { return buildUpdatePlan(root, latestGame, installed.game, controller.cancelFlag, &verified); });
    if (plan.actions.empty()) {
        // The files on disk are this release, recorded or not.
        raiseGameReleaseFloor(root, latestGame.releaseNumber);
    }

    if (std::optional<std::string> launcherText =
            fetchManifest(session, kLatestLauncherManifestName, controller.cancelFlag, true)) {
        controller.latestLauncherManifest =
            parseReleaseManifest(std::move(*launcherText), key, ManifestKind::LauncherManifest);
    }
    const std::optional<ReleaseManifest>& latestLauncher = controller.latestLauncherManifest;
    const bool launcherIncluded = launcherUpdateNeeded(root, latestLauncher, installed.launcher, controller.cancelFlag);
    controller.checkCancelled();

    std::uint64_t fileCount = 0;
    controller.publish([&](UpdateSnapshot& fields) {
        fields.latestVersion = latestGame.versionText;
        if (plan.actions.empty()) {
            // The game on disk is the latest release, whatever was recorded.
            fields.installedVersion = latestGame.versionText;
        }
        if (latestLauncher) {
            fields.latestLauncherVersion = latestLauncher->versionText;
            if (!launcherIncluded) {
                fields.launcherVersion = latestLauncher->versionText;
            }
        }
        fields.launcherUpdateIncluded = launcherIncluded;
        fields.bytesTotal = plan.totalBytes + (launcherIncluded ? latestLauncher->files.front().size : 0);
        fields.fileCount = plan.actions.size() + (launcherIncluded ? 1 : 0);
        fileCount = fields.fileCount;
    });
    std::uint64_t deletions = 0;
    for (const PlanAction& action : plan.actions) {
        deletions += action.op == kDeleteFile ? 1 : 0;
    }
    logEvent("check.result",
             LogFields()
                 .add("installed", installed.game ? installed.game->versionText : std::wstring(L"none"))
                 .add("installed-release", installed.game ? installed.game->releaseNumber : 0)
                 .add("latest", latestGame.versionText)
                 .add("latest-release", latestGame.releaseNumber)
                 .add("launcher-latest", latestLauncher ? latestLauncher->versionText : std::wstring(L"none"))
                 .add("launcher-update", launcherIncluded)
                 .add("release-files", static_cast<std::uint64_t>(latestGame.files.size()))
                 .add("changes", static_cast<std::uint64_t>(plan.actions.size()))
                 .add("deletions", deletions)
                 .add("bytes", plan.totalBytes)
                 .add("verify-all", trust == FileTrust::HashEveryFile));
    if (fileCount == 0) {
        return UpdateState::UpToDate;
    }
    controller.latestGameManifest = std::move(latestGame);
    return UpdateState::UpdateAvailable;
}

}  // namespace aw::update
