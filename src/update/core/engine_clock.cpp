/*
 * Supplies the engine's replaceable clock: a process-wide atomic pointer that starts at the system
 * clock and that ScopedEngineClock swaps for its own lifetime. Nested scopes must end in reverse
 * order, since each restores the pointer it found.
 */
#include "update/core/engine_clock.h"

#include "update/core/failure.h"

#include <algorithm>
#include <atomic>

namespace aw::update {

namespace {

class SystemClock final : public EngineClock {
public:
    std::uint64_t now() override { return ::GetTickCount64(); }
    void pause(DWORD ms) override { ::Sleep(ms); }
    void pauseUnlessCancelled(DWORD ms, const std::atomic<bool>& cancelFlag) override
    {
        // Sleeps in slices of at most 20 ms, so a 50 ms pause takes about 20, 20 and 10.
        const ULONGLONG end = ::GetTickCount64() + ms;
        for (;;) {
            // Looked at before the deadline, so a set flag throws even when ms is 0.
            throwIfCancelled(cancelFlag);
            const ULONGLONG now = ::GetTickCount64();
            if (now >= end) {
                return;
            }
            ::Sleep(static_cast<DWORD>(std::min<ULONGLONG>(end - now, kCancelLookMs)));
        }
    }

private:
    // As often as the batch's own wait looks at a cancel request.
    static constexpr ULONGLONG kCancelLookMs = 20;
    DWORD waitFor(HANDLE object, DWORD ms) override { return ::WaitForSingleObject(object, ms); }
};

SystemClock systemClock;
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
