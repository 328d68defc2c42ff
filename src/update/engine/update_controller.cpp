#include "update/engine/update_controller.h"

#include "common/support_log.h"
#include "update/core/file_operations.h"
#include "update/engine/check_job.h"
#include "update/engine/install_job.h"
#include "update/engine/recovery_job.h"
#include "update/selfupdate/launcher_handover.h"

#include <windows.h>

#include <exception>
#include <system_error>
#include <utility>

namespace aw::update {

UpdateController::~UpdateController()
{
    cancelFlag.store(true);
    if (jobThread.joinable()) {
        jobThread.join();
    }
}

void UpdateController::open(const std::wstring& installDir)
{
    try {
        installRoot = normalizeInstallRoot(installDir);
        if (recoveryDue(installRoot)) {
            startJob(UpdateState::Recovering, runRecoveryJob);
        }
    } catch (const Failure& failure) {
        setState(UpdateState::Failed, failure);
    } catch (...) {
        setState(UpdateState::Failed, Failure{FailureKind::GameFolderNotRecognised});
    }
}

void UpdateController::startJob(UpdateState startState, JobBody body)
{
    if (isBusy(snapshot().state)) {
        return;
    }
    if (jobThread.joinable()) {
        // The previous job has stored its final state; this only waits for
        // its thread to exit.
        jobThread.join();
    }
    cancelFlag.store(false);
    ++jobNumber_;
    const char* kind = startState == UpdateState::Recovering    ? "recovery"
                       : startState == UpdateState::Downloading ? "install"
                       : snapshot().verifyingFiles              ? "verify"
                                                                : "check";
    logEvent("job.start", LogFields().add("job", jobNumber_).add("kind", kind));
    jobStarted_ = ::GetTickCount64();
    setState(startState);
    try {
        jobThread = std::thread([this, body = std::move(body)] { runJob(body); });
    } catch (const std::system_error&) {
        setState(UpdateState::Failed, Failure{FailureKind::JobNotStarted});
    }
}

void UpdateController::runJob(const JobBody& body)
{
    auto [state, failure] = runJobBody(body);
    // Logged before the state is published: whoever finds the job at rest
    // finds its end in the log too. A line without the memory to make it is
    // lost, never the state.
    try {
        logEvent("job.state", LogFields().add("job", jobNumber_).add("state", updateStateName(state)));
        LogFields fields;
        fields.add("job", jobNumber_).add("state", updateStateName(state));
        if (failure) {
            addFailureFields(fields, *failure);
        }
        fields.add("ms", ::GetTickCount64() - jobStarted_);
        logEvent("job.end", fields);
    } catch (...) {
    }
    publishState(state, failure);
}

std::pair<UpdateState, std::optional<Failure>> UpdateController::runJobBody(const JobBody& body)
{
    // Nothing may leave a thread's top: every outcome becomes a state.
    try {
        return {body(*this), std::nullopt};
    } catch (const Interrupted&) {
        return {UpdateState::Cancelled, std::nullopt};
    } catch (const Failure& failure) {
        try {
            // An error that follows a cancel during a check or a download,
            // such as an aborted transfer, is the cancellation itself.
            if (cancelFlag.load() && isCancellable(snapshot().state)) {
                return {UpdateState::Cancelled, std::nullopt};
            }
            // Sliced on purpose: a TransientFailure is a Failure like any
            // other once nobody retries it.
            return {UpdateState::Failed, Failure{failure.kind, failure.code, failure.httpStatus}};
        } catch (...) {
            return {UpdateState::Failed, Failure{FailureKind::Unexpected}};
        }
    } catch (...) {
        return {UpdateState::Failed, Failure{FailureKind::Unexpected}};
    }
}

void UpdateController::startCheck()
{
    startCheckJob(FileTrust::VerifiedRecord);
}

void UpdateController::startFileVerification()
{
    startCheckJob(FileTrust::HashEveryFile);
}

void UpdateController::startCheckJob(FileTrust trust)
{
    if (isBusy(snapshot().state)) {
        return;
    }
    // Said with the state the job starts in, so that the panel never shows
    // one kind of check under the other's words.
    publish([trust](UpdateSnapshot& fields) { fields.verifyingFiles = trust == FileTrust::HashEveryFile; });
    startJob(UpdateState::Checking,
             [trust](UpdateController& controller) { return runUpdateCheck(controller, trust); });
}

void UpdateController::startInstall()
{
    if (snapshot().state != UpdateState::UpdateAvailable) {
        return;
    }
    startJob(UpdateState::Downloading, runInstallJob);
}

bool UpdateController::cancel() noexcept
{
    return cancelFlag.exchange(true);
}

UpdateSnapshot UpdateController::snapshot() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return published_;
}

void UpdateController::setState(UpdateState newState, std::optional<Failure> failure)
{
    logEvent("job.state", LogFields().add("job", jobNumber_).add("state", updateStateName(newState)));
    publishState(newState, failure);
}

void UpdateController::publishState(UpdateState newState, std::optional<Failure> failure)
{
    publish([&](UpdateSnapshot& fields) {
        fields.state = newState;
        fields.failure = newState == UpdateState::Failed ? failure : std::nullopt;
    });
}

void UpdateController::setBytesDone(std::uint64_t bytes)
{
    publish([&](UpdateSnapshot& fields) { fields.bytesDone = bytes; });
}

LauncherHandover UpdateController::startLauncherUpdate(const std::wstring& launcherPath)
{
    if (snapshot().state != UpdateState::LauncherRestartPending) {
        return {};
    }
    // Runs on the window's thread: nothing may leave it as an exception.
    try {
        startReplacementWorker(installRoot, launcherPath);
        return {true, {}};
    } catch (const Failure& failure) {
        return {false, failure};
    } catch (...) {
        return {false, Failure{FailureKind::LauncherUpdateFailed}};
    }
}

void UpdateController::checkCancelled() const
{
    throwIfCancelled(cancelFlag);
}

}  // namespace aw::update
