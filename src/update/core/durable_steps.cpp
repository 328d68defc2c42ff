/*
 * Passes the engine's durable file events on to one process-wide watcher, or does nothing while
 * the pointer is null. The note functions run on the caller's thread and load the pointer once, so
 * the null check and the call use the same watcher.
 */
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

void noteFileFlushed(HANDLE file)
{
    if (DurableStepWatcher* watcher = currentWatcher.load()) {
        watcher->fileFlushed(file);
    }
}

void noteFileRenamed(HANDLE file, const std::wstring& target, bool writeThroughAsked)
{
    if (DurableStepWatcher* watcher = currentWatcher.load()) {
        watcher->fileRenamed(file, target, writeThroughAsked);
    }
}

void noteFileRead(HANDLE file, std::uint64_t bytes)
{
    if (DurableStepWatcher* watcher = currentWatcher.load()) {
        watcher->fileRead(file, bytes);
    }
}

ScopedDurableStepWatcher::ScopedDurableStepWatcher(DurableStepWatcher& watcher) noexcept
    : previous_(currentWatcher.exchange(&watcher))
{
}

// Puts back the watcher found at construction, so nested scopes must end in reverse order.
ScopedDurableStepWatcher::~ScopedDurableStepWatcher()
{
    currentWatcher.store(previous_);
}

}  // namespace aw::update
