/*
 * Keeps a simulated time that moves only on pauses and timed-out waits, with one mutex guarding
 * the time and both lists so that several threads can share the clock.
 */
#include "support/fake_clock.h"

#include "update/core/failure.h"

namespace aw::test {

std::uint64_t FakeClock::now()
{
    std::lock_guard<std::mutex> hold(mutex_);
    return now_;
}

void FakeClock::pause(DWORD ms)
{
    std::lock_guard<std::mutex> hold(mutex_);
    now_ += ms;
    pauses_.push_back(ms);
}

void FakeClock::pauseUnlessCancelled(DWORD ms, const std::atomic<bool>& cancelFlag)
{
    // Throws before pause runs, so a cancelled pause neither moves the time nor enters the list.
    aw::update::throwIfCancelled(cancelFlag);
    pause(ms);
}

DWORD FakeClock::waitFor(HANDLE object, DWORD ms)
{
    // The zero time-out only polls, yet an auto-reset event found signalled is still consumed.
    const DWORD result = ::WaitForSingleObject(object, 0);
    if (result == WAIT_TIMEOUT) {
        std::lock_guard<std::mutex> hold(mutex_);
        now_ += ms;
        timedOutWaits_.push_back(ms);
    }
    return result;
}

std::vector<DWORD> FakeClock::pauses() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return pauses_;
}

std::vector<DWORD> FakeClock::timedOutWaits() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return timedOutWaits_;
}

}  // namespace aw::test
