// The check job: installed versions, the feed's signed release, the plan
// against the files on disk and whether the launcher must be replaced; ends
// UpdateAvailable, UpToDate or FeedNotConfigured.
#pragma once

#include "update/engine/update_state.h"

namespace aw::update {

class UpdateController;

// Returns the state the job ends in; reports errors only by throwing
// Failure or Interrupted.
UpdateState runUpdateCheck(UpdateController& controller);

}  // namespace aw::update
