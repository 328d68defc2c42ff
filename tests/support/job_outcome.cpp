#include "support/job_outcome.h"

#include "support/engine_test_helpers.h"
#include "support/job_events.h"
#include "support/test_text.h"

namespace aw::test {

::testing::AssertionResult snapshotIs(const aw::update::UpdateSnapshot& snapshot, aw::update::UpdateState expected)
{
    if (snapshot.state == expected) {
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult result = ::testing::AssertionFailure();
    result << "the job ended " << aw::update::updateStateName(snapshot.state) << ", expected "
           << aw::update::updateStateName(expected) << "\n  message: \"" << utf8(messageOf(snapshot))
           << "\"\n  the job's events:\n";
    for (const std::string& line : latestJobEvents()) {
        result << "    " << line << "\n";
    }
    return result;
}

::testing::AssertionResult endsIn(const aw::update::UpdateController& controller, aw::update::UpdateState expected,
                                  DWORD timeoutMs)
{
    waitForRest(controller, timeoutMs);
    const aw::update::UpdateSnapshot snapshot = controller.snapshot();
    if (aw::update::isBusy(snapshot.state)) {
        return ::testing::AssertionFailure() << "the job did not end within " << timeoutMs << " ms ("
                                             << aw::update::updateStateName(snapshot.state) << ")\n"
                                             << snapshotIs(snapshot, expected).message();
    }
    return snapshotIs(snapshot, expected);
}

}  // namespace aw::test
