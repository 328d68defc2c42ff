/*
 * Tests how a controller runs one background job at a time and turns the way the job ends into a
 * state. Job bodies are supplied by the tests, and a gate holds a body at a known point, so the
 * main thread can look at the controller, cancel it or try further starts meanwhile. The usual
 * order is start, wait until the body has entered, act, open the gate, wait for rest. Other tests
 * cover the idle controller, destruction during a job and a check without a feed.
 */
#include "update/engine/update_controller.h"

#include "support/engine_test_helpers.h"
#include "support/job_outcome.h"
#include "support/state_printing.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace aw::update {
namespace {

using namespace std::chrono_literals;

// A job body the test releases by hand, so the job's state can be observed
// while it runs.
class Gate {
public:
    // The flag is set under the lock and stays set, so a body that reaches its wait after this
    // call passes straight through.
    void open()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void waitOpen()
    {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait(hold, [this] { return open_; });
    }
    void markEntered()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        entered_ = true;
        changed_.notify_all();
    }
    // Called on the test's thread after a start; when it returns, the job body is running and not
    // merely scheduled.
    void waitEntered()
    {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait(hold, [this] { return entered_; });
    }

private:
    std::mutex mutex_;
    // One condition serves both flags, so changes are announced with notify_all: waking a single
    // thread could pick one that waits for the other flag.
    std::condition_variable changed_;
    bool open_ = false;
    bool entered_ = false;
};

// Polls up to 500 times at 10 ms, about 5 seconds. If the job is still busy then, the busy state
// is returned and the caller has to notice.
UpdateState waitForRest(const UpdateController& controller)
{
    for (int i = 0; i < 500; ++i) {
        UpdateState s = controller.snapshot().state;
        if (!isBusy(s)) {
            return s;
        }
        std::this_thread::sleep_for(10ms);
    }
    return controller.snapshot().state;
}

TEST(UpdateState, BusyAndCancellableStates)
{
    // Walks the states by number, so it relies on the enumeration running without gaps between
    // these two ends. A state added after LauncherRestartPending would not be visited.
    for (int value = static_cast<int>(UpdateState::NotChecked);
         value <= static_cast<int>(UpdateState::LauncherRestartPending); ++value) {
        const auto state = static_cast<UpdateState>(value);
        EXPECT_EQ(isBusy(state), state == UpdateState::Recovering || state == UpdateState::Checking ||
                                     state == UpdateState::Downloading || state == UpdateState::Installing)
            << value;
        EXPECT_EQ(isCancellable(state), state == UpdateState::Checking || state == UpdateState::Downloading) << value;
    }
}

TEST(UpdateController, NewControllerIsIdleAndEmpty)
{
    UpdateController controller;
    EXPECT_EQ(controller.snapshot(), UpdateSnapshot{});
    EXPECT_FALSE(controller.cancelRequested());
}

TEST(UpdateController, StartsNothingWhileBusy)
{
    UpdateController controller;
    Gate gate;
    std::atomic<int> runs{0};
    auto body = [&](UpdateController&) {
        ++runs;
        gate.markEntered();
        gate.waitOpen();
        return UpdateState::UpToDate;
    };
    // The first start takes the controller. The two later startJob calls and the startCheck come
    // while its body is held, and each must be dropped, neither queued nor run: the state stays
    // Checking and the body's count ends at 1.
    controller.startJob(UpdateState::Checking, body);
    gate.waitEntered();
    controller.startJob(UpdateState::Checking, body);
    controller.startCheck();
    controller.startJob(UpdateState::Recovering, body);
    EXPECT_TRUE(aw::test::snapshotIs(controller.snapshot(), UpdateState::Checking));
    gate.open();
    EXPECT_TRUE(aw::test::endsIn(controller, UpdateState::UpToDate));
    EXPECT_EQ(runs.load(), 1);
}

TEST(UpdateController, StartInstallOnlyFromUpdateAvailable)
{
    UpdateController controller;
    for (UpdateState resting : {UpdateState::NotChecked, UpdateState::UpToDate, UpdateState::LauncherRestartPending,
                                UpdateState::Failed, UpdateState::Cancelled}) {
        // Sets the resting state directly, with no job behind it, and the refused start must leave
        // that state as it was.
        controller.setState(resting);
        controller.startInstall();
        EXPECT_TRUE(aw::test::snapshotIs(controller.snapshot(), resting));
    }
}

TEST(UpdateController, JobOutcomesBecomeStates)
{
    struct Case {
        UpdateState start;
        bool cancelFirst;
        int outcome;  // 0 return UpToDate, 1 Interrupted, 2 Failure, 3 other exception
        UpdateState expectedState;
        std::optional<Failure> expectedFailure;
    };
    // The same failure ends differently by starting state: after a cancel, Checking and
    // Downloading give Cancelled, while Installing and Recovering keep Failed with its cause.
    const Case cases[] = {
        {UpdateState::Checking, false, 0, UpdateState::UpToDate, std::nullopt},
        {UpdateState::Checking, true, 1, UpdateState::Cancelled, std::nullopt},
        {UpdateState::Checking, false, 2, UpdateState::Failed, Failure{FailureKind::DownloadInterrupted}},
        // An error after a cancel during a check or download is the cancel.
        {UpdateState::Checking, true, 2, UpdateState::Cancelled, std::nullopt},
        {UpdateState::Downloading, true, 2, UpdateState::Cancelled, std::nullopt},
        // Installing and recovering never count as cancelled.
        {UpdateState::Installing, true, 2, UpdateState::Failed, Failure{FailureKind::DownloadInterrupted}},
        {UpdateState::Recovering, true, 2, UpdateState::Failed, Failure{FailureKind::DownloadInterrupted}},
        {UpdateState::Checking, false, 3, UpdateState::Failed, Failure{FailureKind::Unexpected}},
    };
    for (const auto& c : cases) {
        UpdateController controller;
        // Plants an old failure, so that finding none once the job has begun shows the start
        // removed it.
        controller.setState(UpdateState::Failed, Failure{FailureKind::DownloadInterrupted});
        Gate gate;
        controller.startJob(c.start, [&](UpdateController& self) -> UpdateState {
            gate.markEntered();
            gate.waitOpen();
            switch (c.outcome) {
            case 1:
                self.checkCancelled();
                return UpdateState::UpToDate;
            case 2:
                // Leaves by an exception, so control does not run on into the next case; the rows
                // for this outcome expect DownloadInterrupted and not Unexpected.
                raiseFailure(FailureKind::DownloadInterrupted);
            case 3:
                // An int is not derived from std::exception, so only a handler for any type can
                // catch it and report Unexpected.
                throw 42;
            default:
                return UpdateState::UpToDate;
            }
        });
        gate.waitEntered();
        EXPECT_EQ(controller.snapshot().failure, std::nullopt) << "startJob clears the failure";
        if (c.cancelFirst) {
            // The result tells whether a cancel had already been requested: false the first time,
            // true the second. The cancel must follow the start, because starting a job clears the
            // flag.
            EXPECT_FALSE(controller.cancel());
            EXPECT_TRUE(controller.cancel());
        }
        gate.open();
        EXPECT_TRUE(aw::test::endsIn(controller, c.expectedState)) << c.start << " " << c.outcome;
        EXPECT_EQ(controller.snapshot().failure, c.expectedFailure);
    }
}

TEST(UpdateController, StartJobClearsTheCancelFlag)
{
    UpdateController controller;
    controller.cancel();
    // Begins as true, so the test also fails if the body never runs.
    std::atomic<bool> seen{true};
    controller.startJob(UpdateState::Checking, [&](UpdateController& self) {
        seen = self.cancelRequested();
        return UpdateState::UpToDate;
    });
    waitForRest(controller);
    EXPECT_FALSE(seen.load());
}

TEST(UpdateController, DestructionCancelsAndJoinsARunningJob)
{
    // Declared outside the controller's block, so the body's reference stays valid until the job
    // has been joined.
    std::atomic<bool> finished{false};
    {
        UpdateController controller;
        controller.startJob(UpdateState::Checking, [&](UpdateController& self) -> UpdateState {
            while (!self.cancelRequested()) {
                std::this_thread::sleep_for(5ms);
            }
            // Keeps the job going for a while after the cancel. A destructor that did not wait for
            // it would return with finished still false.
            std::this_thread::sleep_for(50ms);
            finished = true;
            throw Interrupted{};
        });
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(finished.load());
}

TEST(UpdateController, CheckJobWithoutAFeedClearsResultsAndReportsNoFeed)
{
    // A build without a feed of its own, and an install that names none.
    aw::test::TempDir install;
    UpdateController controller;
    controller.installRoot = install.path().wstring();
    // Plants results of an earlier check, which the new check has to clear even though it ends
    // without reaching a feed.
    controller.publish([](UpdateSnapshot& fields) {
        fields.latestVersion = L"1.2";
        fields.fileCount = 7;
    });
    controller.setState(UpdateState::LauncherRestartPending);
    controller.startCheck();
    EXPECT_TRUE(aw::test::endsIn(controller, UpdateState::FeedNotConfigured));
    const UpdateSnapshot after = controller.snapshot();
    EXPECT_EQ(after.latestVersion, L"");
    EXPECT_EQ(after.fileCount, 0u);
}

}  // namespace
}  // namespace aw::update
