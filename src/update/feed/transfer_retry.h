// When a request to the feed is asked again: a failure that may pass (the
// connection or its TLS broke, the server timed out, an edge answered 5xx
// or 429) is retried after a short backoff that grows, the way download
// managers do; what cannot pass (a 404, a refused range, a file that does
// not verify, a full disk) fails at once. The schedule is pure; the
// callers pause on the engine's clock and ask again.
#pragma once

#include "common/support_log.h"
#include "update/core/failure.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace aw::update {

// Thrown by the transport for a failure that may pass. It is a Failure like
// any other: where nobody retries it, or the retries run out, it is what
// the job fails with.
struct TransientFailure : Failure {
    std::string cause;               // for the support log: "winhttp-12030", "http-503", "cut-short"
    std::uint32_t retryAfterMs = 0;  // what a 429 or 503 asked for, 0 when it did not
};

// Throws the TransientFailure for `failure`.
[[noreturn]] void raiseTransientFailure(Failure failure, std::string cause, std::uint32_t retryAfterMs = 0);

// WinHTTP's connection, reset, time-out and name errors and the secure
// channel's errors of a broken or garbled record; not the certificate's.
bool isTransientTransportError(DWORD error) noexcept;

// 500, 502, 503, 504 and 429.
bool isTransientStatus(std::uint32_t status) noexcept;

// A Retry-After header's delay in seconds, in milliseconds (any delay past
// kLongestRetryAfterMs reads as just past it); nothing for a date or
// anything else, where the backoff alone decides.
std::optional<std::uint32_t> parseRetryAfter(std::wstring_view header) noexcept;

// Attempts a request gets without gaining bytes: the first and four retries,
// 0.5 s, 1 s, 2 s and 4 s apart (about 7.5 s in all, each ±25 %).
inline constexpr unsigned kTransferRetries = 4;
// A transfer that gains this much since its last failure gets its retries
// back: a long download over a shaky link goes on as long as it moves.
inline constexpr std::uint64_t kProgressRenewingRetries = 1u << 20;
// Attempts of one transfer in all, however much it moves.
inline constexpr unsigned kMaxTransferAttempts = 16;
// A server asking for a longer wait is not waited for: the job fails as it
// would without retries and the player may try later.
inline constexpr std::uint32_t kLongestRetryAfterMs = 60000;

class RetrySchedule {
public:
    // `seed` varies the jitter, so that many launchers failed by one edge at
    // once do not all come back at the same moment.
    explicit RetrySchedule(std::uint64_t seed) noexcept : jitter_(seed | 1) {}

    // After an attempt that failed with `failure` having gained `gained`
    // bytes: the pause before the next attempt, or nothing when the failure
    // stands.
    std::optional<DWORD> afterFailure(const TransientFailure& failure, std::uint64_t gained) noexcept;

    // Attempts made so far, the first included.
    unsigned attempts() const noexcept { return attempts_; }

private:
    unsigned attempts_ = 1;
    unsigned retriesSinceProgress_ = 0;
    std::uint64_t jitter_;
};

// Pauses `ms` on the engine's clock before a retry; false, at once, when
// `cancelFlag` is set first.
bool pausedUntilDue(DWORD ms, const std::atomic<bool>& cancelFlag);

// A seed for a RetrySchedule of this thread, now.
std::uint64_t retrySeed() noexcept;

// Runs `attempt` until it returns or fails for good: a TransientFailure is
// asked again after the schedule's pause. Each retry is told to `onRetry`
// with its support-log line as `event`, to add its own fields to, before the
// attempt, the cause and the pause are added. `gained()`
// tells how many bytes the attempts have brought so far, so that a transfer
// that moves gets its retries back. A cancel ends the retries, not the
// failure: the failure that caused the pause is thrown, so that a batch
// stopped by another file's failure still knows which file failed first,
// and the job's top reads a failure after a cancel as the cancel.
template <typename Attempt, typename Gained, typename OnRetry>
auto withRetries(std::string_view event, const std::atomic<bool>& cancelFlag, Attempt&& attempt, Gained&& gained,
                 OnRetry&& onRetry) -> decltype(attempt())
{
    RetrySchedule retries(retrySeed());
    for (;;) {
        const std::uint64_t before = gained();
        try {
            return attempt();
        } catch (const TransientFailure& failure) {
            const std::optional<DWORD> pause = retries.afterFailure(failure, gained() - before);
            if (!pause) {
                throw;
            }
            logEventWith(event, [&](LogFields& fields) {
                onRetry(fields);
                fields.add("attempt", retries.attempts()).add("cause", failure.cause);
                fields.add("pause-ms", static_cast<std::uint64_t>(*pause));
            });
            if (!pausedUntilDue(*pause, cancelFlag)) {
                throw;
            }
        }
    }
}

}  // namespace aw::update
