// The update engine's sense of time: pauses between retries and waits for
// other processes go through one replaceable clock, so tests can run a
// retry schedule without waiting it out.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

namespace aw::update {

class EngineClock {
public:
    virtual ~EngineClock() = default;
    // Milliseconds on the GetTickCount64 scale.
    virtual std::uint64_t now() = 0;
    // A pause before the next attempt.
    virtual void pause(DWORD ms) = 0;
    // The same, ended by the job's cancel flag: throws Interrupted within a
    // few milliseconds of the flag being set, so that a cancel never waits
    // out a retry's backoff.
    virtual void pauseUnlessCancelled(DWORD ms, const std::atomic<bool>& cancelFlag) = 0;
    // WaitForSingleObject on `object` for at most `ms`; the same results.
    virtual DWORD waitFor(HANDLE object, DWORD ms) = 0;
};

// The clock in use: the system's, unless a test has put its own in place.
EngineClock& engineClock() noexcept;

// Puts a clock in place for its own lifetime. For tests, set up before the
// engine runs and removed after it stopped.
class ScopedEngineClock {
public:
    explicit ScopedEngineClock(EngineClock& clock) noexcept;
    ~ScopedEngineClock();
    ScopedEngineClock(const ScopedEngineClock&) = delete;
    ScopedEngineClock& operator=(const ScopedEngineClock&) = delete;

private:
    EngineClock* previous_;
};

}  // namespace aw::update
