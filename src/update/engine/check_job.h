// The check job: installed versions, the feed's signed release, the plan
// against the files on disk and whether the launcher must be replaced; ends
// UpdateAvailable, UpToDate or FeedNotConfigured.
#pragma once

#include "update/engine/update_state.h"

namespace aw::update {

class UpdateController;

// How far a check trusts the record of files verified before.
enum class FileTrust {
    // A file whose identity is unchanged since it was verified is not read again.
    VerifiedRecord,
    // Every file is read and hashed, and the record rebuilt from what was
    // found: the player's "校验文件", for a change the record cannot see.
    HashEveryFile,
};

// Returns the state the job ends in; reports errors only by throwing
// Failure or Interrupted.
UpdateState runUpdateCheck(UpdateController& controller, FileTrust trust = FileTrust::VerifiedRecord);

}  // namespace aw::update
