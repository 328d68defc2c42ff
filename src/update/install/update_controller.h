// The one object through which the window drives the update engine: at most
// one job at a time on a thread of its own, the state the update panel shows,
// and the flag by which the user cancels.
#pragma once

#include "update/install/failure.h"
#include "update/manifest/release_manifest.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace LauncherUpdate {

enum UpdateState : std::int32_t {
    NotChecked = 0,
    Recovering = 1,
    Checking = 2,
    UpdateAvailable = 3,
    Downloading = 4,
    Installing = 5,
    UpToDate = 6,
    GameUpdated = 7,
    Cancelled = 8,
    Failed = 9,
    FeedNotConfigured = 10,
    LauncherRestartPending = 11,
};

// A job thread is working in exactly these states.
bool isBusy(UpdateState state) noexcept;

// The states in which a cancel request counts: a check or a download. The
// recovery and the installing phase never look at the flag, so the window
// offers no cancel there and an error after a request is a real failure.
bool isCancellable(UpdateState state) noexcept;

struct UpdateSnapshot {
    UpdateState state = NotChecked;
    std::wstring installedVersion;
    std::wstring latestVersion;
    std::wstring message;
    std::wstring launcherVersion;
    std::wstring latestLauncherVersion;
    bool launcherUpdateIncluded = false;
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
    std::uint64_t fileCount = 0;

    friend bool operator==(const UpdateSnapshot&, const UpdateSnapshot&) = default;
};

class UpdateController;

// Returns the state the job ends in; reports errors only by throwing
// Failure or Interrupted.
using JobBody = std::function<UpdateState(UpdateController&)>;

class UpdateController {
public:
    UpdateController() = default;
    // Asks a running job to stop and waits for its thread: an install or a
    // recovery ignores the flag and runs to its end.
    ~UpdateController();

    UpdateController(const UpdateController&) = delete;
    UpdateController& operator=(const UpdateController&) = delete;

    // Window thread.
    void startJob(UpdateState startState, JobBody body);
    void startCheck();
    void startInstall();
    bool cancel() noexcept;
    UpdateSnapshot snapshot() const;
    bool startLauncherUpdate(HWND owner, const std::wstring& launcherPath);

    // Job thread.
    void setState(UpdateState state, std::wstring text);
    void setBytesDone(std::uint64_t bytes);
    // Runs change(published fields) in one hold of the lock, for fields that
    // belong together. The change must not do file or network work.
    template <typename Change>
    void publish(Change&& change)
    {
        std::lock_guard<std::mutex> hold(lock_);
        change(published_);
    }
    bool cancelRequested() const noexcept { return cancelFlag.load(); }
    // Throws Interrupted when the user has asked to cancel.
    void checkCancelled() const;

    // Absolute, normalised, backslashes, no trailing separator unless a bare
    // root. Written once before any job starts.
    std::wstring installRoot;

    // Not covered by the lock: set by exchange from the window, cleared by
    // startJob, read by the job.
    std::atomic<bool> cancelFlag{false};

    // Only job threads use these; startJob joins the previous thread first.
    std::optional<ReleaseManifest> latestGameManifest;
    std::optional<ReleaseManifest> latestLauncherManifest;

private:
    void runJob(const JobBody& body);

    // Guards the published fields. Never held across file or network work.
    mutable std::mutex lock_;
    UpdateSnapshot published_;

    std::thread jobThread;
};

// Job bodies, each built with the work it does.
UpdateState runUpdateCheck(UpdateController& controller);
UpdateState runInstallJob(UpdateController& controller);
UpdateState runRecoveryJob(UpdateController& controller);

}  // namespace LauncherUpdate
