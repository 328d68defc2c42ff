#include "update/core/durable_steps.h"

#include <atomic>

namespace aw::update {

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

}  // namespace aw::update
