// Working through numbered items on a few threads at once, with the rule a
// single thread would follow: the first failure stops the work, and what
// the caller hears about is the failure of the lowest item, whichever
// thread happened to fail first.
#pragma once

#include "common/joined_threads.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>

namespace aw {

// Runs body(i) once for each i in [0, count) that is started, the next
// index going to whichever thread is free. The calling thread works too,
// with up to `threads` - 1 helpers: fewer when the system starts no more,
// and the calling thread alone still gets through every item. Once `stop`
// is set, by a failure or by anyone else (the body, another thread), no
// further item is started; those under way finish. Once every thread has
// ended, the exception of the lowest index that threw is rethrown, whatever
// order they threw in. Indexes are taken in order, so every item below it
// was started and finished without a failure: what is thrown is what one
// thread working alone would have thrown, however the threads ran.
template <typename Body>
void forEachItemInParallel(std::size_t count, std::size_t threads, std::atomic<bool>& stop, Body&& body)
{
    std::atomic<std::size_t> next{0};
    std::mutex failureMutex;
    std::size_t failedItem = count;
    std::exception_ptr failure;
    const auto work = [&]() noexcept {
        while (!stop.load()) {
            const std::size_t n = next.fetch_add(1);
            if (n >= count) {
                return;
            }
            try {
                body(n);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(failureMutex);
                if (n < failedItem) {
                    failedItem = n;
                    failure = std::current_exception();
                }
                stop.store(true);
            }
        }
    };
    {
        JoinedThreads helpers;
        for (std::size_t i = 1; i < std::min(threads, count); ++i) {
            if (!helpers.start(work)) {
                break;
            }
        }
        work();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace aw
