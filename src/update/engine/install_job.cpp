#include "update/engine/install_job.h"

#include "common/support_log.h"
#include "update/core/failure.h"
#include "update/core/install_lock.h"
#include "update/core/small_file.h"
#include "update/core/state_directory.h"
#include "update/engine/recovery_job.h"
#include "update/engine/update_controller.h"
#include "update/feed/chunk_reuse.h"
#include "update/feed/download_batch.h"
#include "update/feed/feed_config.h"
#include "update/feed/https_transport.h"
#include "update/install/download_staging.h"
#include "update/install/game_install.h"
#include "update/install/recovery.h"
#include "update/install/release_floor.h"
#include "update/install/update_plan.h"
#include "update/manifest/release_key.h"
#include "update/manifest/signed_manifest.h"
#include "update/selfupdate/launcher_release.h"
#include "update/selfupdate/launcher_staging.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace aw::update {

namespace {

// The manifests a check accepted, verified again with the key this job
// imported: "source.ini" may have changed in between.
std::optional<ReleaseManifest> reverify(const std::optional<ReleaseManifest>& accepted, const ReleaseKey& key,
                                        ManifestKind kind)
{
    if (!accepted) {
        return std::nullopt;
    }
    return parseReleaseManifest(accepted->text, key, kind);
}

void publishInstalledVersion(UpdateController& controller, const ReleaseManifest& latest)
{
    controller.publish([&](UpdateSnapshot& fields) { fields.installedVersion = latest.versionText; });
}

// Which of the batch's game files (its first `gameFiles` items) are built
// from chunks the old files hold, and so how much really comes from the
// feed, published for the panel. The launcher always comes whole: the feed
// keeps no index of it.
std::vector<std::unique_ptr<ChunkBuild>> planBuilds(const std::wstring& root, const UpdatePlan& plan,
                                                    const FeedSession& session, std::vector<BatchDownload>& batch,
                                                    std::size_t gameFiles, UpdateController& controller)
{
    std::vector<const ManifestFile*> files;
    std::vector<std::uint64_t> staged;
    for (const BatchDownload& item : batch) {
        files.push_back(item.file);
        staged.push_back(fileSizeOrZero(item.stagingPath));
    }
    std::vector<std::unique_ptr<ChunkBuild>> builds =
        planChunkBuilds(session, std::vector<const ManifestFile*>(files.begin(), files.begin() + gameFiles),
                        std::vector<std::uint64_t>(staged.begin(), staged.begin() + gameFiles),
                        chunkSourcesOf(root, plan), controller.cancelFlag);
    std::uint64_t fromFeed = 0;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const std::uint64_t size = files[i]->size;
        if (i < builds.size() && builds[i]) {
            batch[i].build = builds[i].get();
            fromFeed += builds[i]->bytesFromFeed(staged[i]);
        } else if (staged[i] != size) {
            // A complete staging file is most likely the file; a longer one
            // is fetched again.
            fromFeed += staged[i] < size ? size - staged[i] : size;
        }
    }
    controller.publish([&](UpdateSnapshot& fields) {
        fields.fetchKnown = true;
        fields.bytesToFetch = fromFeed;
        fields.bytesFetched = 0;
    });
    logEvent("download.fetch-plan", LogFields().add("from-feed", fromFeed));
    return builds;
}

}  // namespace

UpdateState runInstallJob(UpdateController& controller)
{
    const std::wstring& root = controller.installRoot;
    const InstallLock lock = acquireInstallLock(root, 0);
    recoverPendingWork(controller, UpdateState::Downloading);
    controller.checkCancelled();

    const FeedConfig config = readFeedConfig(root);
    if (config.feedUrl.empty()) {
        return UpdateState::FeedNotConfigured;
    }
    const ReleaseKey key = importReleaseKey(config.publicKeyHex);
    std::optional<ReleaseManifest> latest = reverify(controller.latestGameManifest, key, ManifestKind::GameManifest);
    if (!latest) {
        // startInstall runs only after a check that kept the latest release.
        raiseFailure(FailureKind::Unexpected);
    }
    const std::optional<ReleaseManifest> installed =
        loadStoredManifest(root, kInstalledRecord, key, ManifestKind::GameManifest);
    // What a check just verified is not read a second time.
    VerifiedFiles verified(root, VerifiedRecordUse::Read);
    const UpdatePlan plan =
        thenSave(verified, [&] { return buildUpdatePlan(root, *latest, installed, controller.cancelFlag, &verified); });
    if (plan.actions.empty()) {
        raiseGameReleaseFloor(root, latest->releaseNumber);
    }
    std::set<std::string, std::less<>> stagedPaths;
    for (const PlanAction& action : plan.actions) {
        if (action.op != kDeleteFile) {
            stagedPaths.insert(latest->files.at(action.fileIndex).normalizedPath);
        }
    }
    verified.keepOnly(VerifiedPlace::StagedDownload, stagedPaths);

    const std::optional<ReleaseManifest> latestLauncher =
        reverify(controller.latestLauncherManifest, key, ManifestKind::LauncherManifest);
    const std::optional<ReleaseManifest> effectiveLauncher =
        effectiveLauncherManifest(root, key, controller.cancelFlag);
    const ManifestFile* launcherFile = nullptr;
    if (launcherUpdateNeeded(root, latestLauncher, effectiveLauncher, controller.cancelFlag)) {
        launcherFile = &latestLauncher->files.front();
    }

    const std::uint64_t fileCount = plan.actions.size() + (launcherFile != nullptr ? 1 : 0);
    controller.publish([&](UpdateSnapshot& fields) {
        fields.bytesDone = 0;
        fields.fetchKnown = false;
        fields.bytesToFetch = 0;
        fields.bytesFetched = 0;
        fields.bytesTotal = plan.totalBytes + (launcherFile != nullptr ? launcherFile->size : 0);
        fields.fileCount = fileCount;
        fields.launcherUpdateIncluded = launcherFile != nullptr;
    });
    std::uint64_t deletions = 0;
    for (const PlanAction& action : plan.actions) {
        deletions += action.op == kDeleteFile ? 1 : 0;
    }
    logEvent("install.plan", LogFields()
                                 .add("installed", installed ? installed->versionText : std::wstring(L"none"))
                                 .add("latest", latest->versionText)
                                 .add("changes", static_cast<std::uint64_t>(plan.actions.size()))
                                 .add("deletions", deletions)
                                 .add("bytes", plan.totalBytes)
                                 .add("launcher", launcherFile != nullptr));
    if (fileCount == 0) {
        publishInstalledVersion(controller, *latest);
        return UpdateState::UpToDate;
    }
    controller.checkCancelled();

    if (!plan.actions.empty()) {
        prepareDownloadStaging(root, *latest, key);
    }
    if (launcherFile != nullptr) {
        stageLauncherCandidate(root, key, *latestLauncher);
    }
    checkDiskSpace(root, *latest, plan, launcherFile);

    // Each download stays held from its verification to its move.
    HeldDownloads downloads(plan.actions.size());
    try {
        logFeedHost(config);
        const FeedSession session = openFeedSession(config);
        // Started in plan order, the launcher last; the staged launcher is
        // verified again by the worker, in its own process, through the
        // handle that moves it, so its handle here is let go at once.
        std::vector<BatchDownload> batch;
        std::vector<std::size_t> actionOf;
        for (std::size_t n = 0; n < plan.actions.size(); ++n) {
            const PlanAction& action = plan.actions[n];
            if (action.op != kDeleteFile) {
                batch.push_back({partPath(root, action.fileIndex, true), &latest->files.at(action.fileIndex), &verified,
                                 nullptr, std::to_string(action.fileIndex), true});
                actionOf.push_back(n);
            }
        }
        if (launcherFile != nullptr) {
            // The launcher's own file comes raw: the feed keeps no store of it.
            batch.push_back(
                {statePath(root, kLauncherStagingFile, true), launcherFile, nullptr, nullptr, "launcher", false});
        }
        controller.checkCancelled();
        const std::vector<std::unique_ptr<ChunkBuild>> builds =
            planBuilds(root, plan, session, batch, actionOf.size(), controller);
        std::vector<aw::UniqueHandle> held = downloadFiles(session, batch, controller.cancelFlag,
                                                           [&controller](std::uint64_t built, std::uint64_t fetched) {
                                                               controller.publish([&](UpdateSnapshot& fields) {
                                                                   fields.bytesDone = built;
                                                                   fields.bytesFetched = fetched;
                                                               });
                                                           });
        for (std::size_t i = 0; i < actionOf.size(); ++i) {
            downloads[actionOf[i]] = std::move(held[i]);
        }
    } catch (...) {
        // Downloads verified before the failure are known next time.
        verified.save();
        throw;
    }
    verified.save();
    controller.checkCancelled();

    // From here on the flag is not read: once files move, the install runs
    // to its commit or its undo.
    if (!plan.actions.empty()) {
        controller.setState(UpdateState::Installing);
        // Files moved in are recorded as game files under their new
        // identity, so the first check after the update reads none of them.
        installGameFiles(root, plan, std::move(downloads), [&](std::size_t n, HANDLE file) {
            const ManifestFile& installedFile = latest->files.at(plan.actions[n].fileIndex);
            verified.forget(VerifiedPlace::StagedDownload, installedFile.normalizedPath);
            verified.recordHeldFile(file, VerifiedPlace::GameFile, installedFile.normalizedPath, installedFile.sha256);
        });
        // A deleted file's entry goes with the next plan, which no longer
        // finds its path in either release.
        verified.save();
        // The game is updated whatever happens here: a floor left behind by
        // a crash or a failed write is raised by the next check from the
        // installed record the commit wrote.
        try {
            raiseGameReleaseFloor(root, latest->releaseNumber);
        } catch (const Failure&) {
        }
    }
    publishInstalledVersion(controller, *latest);
    return launcherFile != nullptr ? UpdateState::LauncherRestartPending : UpdateState::GameUpdated;
}

}  // namespace aw::update
