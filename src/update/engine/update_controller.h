// The one object through which the window drives the update engine: at most
// one job at a time on a thread of its own, the state the update panel shows,
// and the flag by which the user cancels.
#pragma once

#include "update/core/failure.h"
#include "update/engine/check_job.h"
#include "update/engine/update_state.h"
#include "update/manifest/release_manifest.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace aw::update {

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
    // Gives the controller its root and starts the recovery job when it is
    // due. Never throws: a problem becomes the Failed state and start-up
    // goes on. Called once, before any other job.
    void open(const std::wstring& installDir);
    void startJob(UpdateState startState, JobBody body);
    void startCheck();
    // A check that reads every game file again instead of trusting the
    // record of verified files, and rebuilds that record.
    void startFileVerification();
    void startInstall();
    bool cancel() noexcept;
    UpdateSnapshot snapshot() const;
    // In LauncherRestartPending, hands the launcher's replacement to a worker
    // copy of `launcherPath`; the caller closes the window once it started.
    LauncherHandover startLauncherUpdate(const std::wstring& launcherPath);

    // Job thread.
    // The failure goes with Failed, and with nothing else.
    void setState(UpdateState state, std::optional<Failure> failure = std::nullopt);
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
    // The state the job ends in, and in Failed what went wrong.
    std::pair<UpdateState, std::optional<Failure>> runJobBody(const JobBody& body);
    void publishState(UpdateState state, std::optional<Failure> failure);
    void startCheckJob(FileTrust trust);

    // Guards the published fields. Never held across file or network work.
    mutable std::mutex lock_;
    UpdateSnapshot published_;

    // Which job the support log's lines are of, and since when it runs.
    // Written by startJob before the thread starts; read by that thread.
    std::uint64_t jobNumber_ = 0;
    std::uint64_t jobStarted_ = 0;

    std::thread jobThread;
};

}  // namespace aw::update
