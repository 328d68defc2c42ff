// The engine's durable file steps, made visible to tests: every rename,
// delete and folder creation that reaches the disk is one step, and the
// flushes and renames that make a written file count are seen as well, as
// are the reads that hash a file. A crash test watches them to stop the
// process right after a chosen step, or to act between two steps; without a
// watcher in place nothing happens.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace aw::update {

class DurableStepWatcher {
public:
    virtual ~DurableStepWatcher() = default;
    // Called on the thread that took the step, right after it succeeded.
    virtual void stepTaken() = 0;
    // A kill keeps the system's cache, so only these show whether a file
    // would survive a power cut: called right after FlushFileBuffers
    // succeeded on `file`.
    virtual void fileFlushed(HANDLE /*file*/) {}
    // Called right after a rename succeeded, before its step is counted.
    // `file` is the handle the rename went through (written through when
    // that handle was opened so), or null for a rename by name, which then
    // says whether it asked for MOVEFILE_WRITE_THROUGH; `target` is the new
    // name.
    virtual void fileRenamed(HANDLE /*file*/, const std::wstring& /*target*/, bool /*writeThroughAsked*/) {}
    // Not a step: called after each read of a file's data for its digest,
    // so that a test sees which files a job read and how much of them.
    virtual void fileRead(HANDLE /*file*/, std::uint64_t /*bytes*/) {}
};

// Called by the file operations after each durable step, flush and rename.
void noteDurableStep();
void noteFileFlushed(HANDLE file);
void noteFileRenamed(HANDLE file, const std::wstring& target, bool writeThroughAsked);
void noteFileRead(HANDLE file, std::uint64_t bytes);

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
