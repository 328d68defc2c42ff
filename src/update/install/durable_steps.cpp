/*
 * Passes each noteDurableStep call to the current watcher, if there is one. Watcher scopes must
 * nest, because each restores on destruction the watcher it replaced.
 */
#include "update/install/durable_steps.h"

#include <atomic>

namespace LauncherUpdate {

namespace {
std::atomic<DurableStepWatcher*> currentWatcher{nullptr};
}  // namespace

void noteDurableStep()
{
    if (DurableStepWatcher* watcher = currentWatcher.load()) {
        watcher->stepTaken();
    }
}

ScopedDurableStepWatcher::ScopedDurableStepWatcher(DurableStepWatcher& watcher) noexcept
    : previous_(currentWatcher.exchange(&watcher))
{
}

ScopedDurableStepWatcher::~ScopedDurableStepWatcher()
{
    currentWatcher.store(previous_);
}

}  // namespace LauncherUpdate
