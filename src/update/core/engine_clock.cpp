/*
 * Hands out the clock through a process-wide pointer that scopes swap and later restore, so nested
 * scopes must end in reverse order.
 */
#include "update/core/engine_clock.h"

#include <atomic>

namespace aw::update {

namespace {

class SystemClock final : public EngineClock {
public:
    std::uint64_t now() override { return ::GetTickCount64(); }
    void pause(DWORD ms) override { ::Sleep(ms); }
    DWORD waitFor(HANDLE object, DWORD ms) override { return ::WaitForSingleObject(object, ms); }
};

SystemClock systemClock;
// Not null at any time, since scopes take their clock by reference; engineClock() dereferences it
// unchecked.
std::atomic<EngineClock*> currentClock{&systemClock};

}  // namespace

EngineClock& engineClock() noexcept
{
    return *currentClock.load();
}

ScopedEngineClock::ScopedEngineClock(EngineClock& clock) noexcept : previous_(currentClock.exchange(&clock))
{
}

ScopedEngineClock::~ScopedEngineClock()
{
    currentClock.store(previous_);
}

}  // namespace aw::update
