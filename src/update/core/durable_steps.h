// The engine's durable file steps, made visible to tests: every rename,
// delete and folder creation that reaches the disk is one step. A crash test
// watches them to stop the process right after a chosen step, or to act
// between two steps; without a watcher in place nothing happens.
#pragma once

namespace aw::update {

class DurableStepWatcher {
public:
    virtual ~DurableStepWatcher() = default;
    // Called on the thread that took the step, right after it succeeded.
    virtual void stepTaken() = 0;
};

// Called by the file operations after each durable step.
void noteDurableStep();

// Puts a watcher in place for its own lifetime. For tests, set up before the
// engine runs and removed after it stopped.
class ScopedDurableStepWatcher {
public:
    explicit ScopedDurableStepWatcher(DurableStepWatcher& watcher) noexcept;
    ~ScopedDurableStepWatcher();
    ScopedDurableStepWatcher(const ScopedDurableStepWatcher&) = delete;
    ScopedDurableStepWatcher& operator=(const ScopedDurableStepWatcher&) = delete;

private:
    DurableStepWatcher* previous_;
};

}  // namespace aw::update
