// The launcher's side of a self-update: a worker copy of the running
// launcher, handed a handle to this process, takes over the swap once this
// process has ended.
#pragma once

#include <string>

namespace aw::update {

// Copies the launcher at `runningPath`, which must be the install root's
// own launcher, to the state directory and starts it as the worker. Takes
// the install lock without waiting and releases it before returning, so the
// worker can have it once this process ends. Throws Failure.
void startReplacementWorker(const std::wstring& installRoot, const std::wstring& runningPath);

}  // namespace aw::update
