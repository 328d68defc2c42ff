// An engine clock for tests: pauses return at once and only move its own
// time on; waits look once and, when the object is not signalled, count as
// having waited the whole time.
#pragma once

#include "update/core/engine_clock.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace aw::test {

class FakeClock final : public aw::update::EngineClock {
public:
    std::uint64_t now() override;
    void pause(DWORD ms) override;
    // Counted among the pauses; throws Interrupted at once when the flag is set.
    void pauseUnlessCancelled(DWORD ms, const std::atomic<bool>& cancelFlag) override;
    DWORD waitFor(HANDLE object, DWORD ms) override;

    // Every pause asked for, in order.
    std::vector<DWORD> pauses() const;
    // Every wait that timed out, in order.
    std::vector<DWORD> timedOutWaits() const;

private:
    mutable std::mutex mutex_;
    std::uint64_t now_ = 1000000;
    std::vector<DWORD> pauses_;
    std::vector<DWORD> timedOutWaits_;
};

// Puts a FakeClock in place for a test's scope.
class FakeClockInPlace {
public:
    FakeClockInPlace() : inPlace_(clock) {}
    FakeClock clock;

private:
    aw::update::ScopedEngineClock inPlace_;
};

}  // namespace aw::test
