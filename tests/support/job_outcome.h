// How a test says which state a job must end in, so that a job that ends
// otherwise shows why: the snapshot's message and every support-log line
// the process logged since that job started, whether or not a log file is
// open. A failure that happens once in a hundred runs is then found from
// the one run's output, not from a rerun.
#pragma once

#include "support/job_events.h"
#include "support/state_printing.h"
#include "update/engine/update_controller.h"
#include "update/engine/update_state.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace aw::test {

// The snapshot is in `expected`; else says which state it is in, its
// message and the lines of the job behind it.
::testing::AssertionResult snapshotIs(const aw::update::UpdateSnapshot& snapshot, aw::update::UpdateState expected);

// Waits until the controller is at rest (at most `timeoutMs`), then as
// snapshotIs.
::testing::AssertionResult endsIn(const aw::update::UpdateController& controller, aw::update::UpdateState expected,
                                  DWORD timeoutMs = 60000);

}  // namespace aw::test
