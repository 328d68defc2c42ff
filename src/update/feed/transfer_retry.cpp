#include "update/feed/transfer_retry.h"

#include "update/core/engine_clock.h"

#include <algorithm>
#include <utility>

namespace aw::update {

namespace {

constexpr DWORD kFirstBackoffMs = 500;

// WinHTTP's own codes.
constexpr DWORD kTimedOut = 12002;               // ERROR_WINHTTP_TIMEOUT
constexpr DWORD kNameNotResolved = 12007;        // ERROR_WINHTTP_NAME_NOT_RESOLVED
constexpr DWORD kCannotConnect = 12029;          // ERROR_WINHTTP_CANNOT_CONNECT
constexpr DWORD kConnectionError = 12030;        // ERROR_WINHTTP_CONNECTION_ERROR
constexpr DWORD kResendRequest = 12032;          // ERROR_WINHTTP_RESEND_REQUEST
constexpr DWORD kInvalidServerResponse = 12152;  // ERROR_WINHTTP_INVALID_SERVER_RESPONSE
constexpr DWORD kSecureChannelError = 12157;     // ERROR_WINHTTP_SECURE_CHANNEL_ERROR
// The secure channel's codes for a record that broke on the way: cut off
// (SEC_E_INCOMPLETE_MESSAGE), garbled (SEC_E_ILLEGAL_MESSAGE,
// SEC_E_DECRYPT_FAILURE, SEC_E_MESSAGE_ALTERED) or lost to a loaded machine
// (SEC_E_INTERNAL_ERROR).
constexpr DWORD kTlsInternalError = 0x80090304;
constexpr DWORD kTlsIncompleteMessage = 0x80090318;
constexpr DWORD kTlsIllegalMessage = 0x80090326;
constexpr DWORD kTlsDecryptFailure = 0x80090330;
constexpr DWORD kTlsMessageAltered = 0x8009030F;
// Wine passes the socket's own errors through where Windows reports 12002
// or 12030: a time-out, a reset, an aborted connection.
constexpr DWORD kSocketTimedOut = 10060;
constexpr DWORD kSocketReset = 10054;
constexpr DWORD kSocketAborted = 10053;

// xorshift64*: plenty for spreading pauses.
std::uint64_t nextRandom(std::uint64_t& state) noexcept
{
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1Dull;
}

}  // namespace

void raiseTransientFailure(Failure what, std::string cause, std::uint32_t retryAfterMs)
{
    TransientFailure failure;
    static_cast<Failure&>(failure) = what;
    failure.cause = std::move(cause);
    failure.retryAfterMs = retryAfterMs;
    throw failure;
}

bool isTransientTransportError(DWORD error) noexcept
{
    switch (error) {
    case kTimedOut:
    case kNameNotResolved:
    case kCannotConnect:
    case kConnectionError:
    case kResendRequest:
    case kInvalidServerResponse:
    // Windows reports a refused certificate as 12175 or 12045, which are
    // not retried; 12157 is the channel failing on the way (Wine also
    // reports a refused certificate so: then the retries cost their pauses
    // and the message is the same).
    case kSecureChannelError:
    case kTlsInternalError:
    case kTlsIncompleteMessage:
    case kTlsIllegalMessage:
    case kTlsDecryptFailure:
    case kTlsMessageAltered:
    case kSocketTimedOut:
    case kSocketReset:
    case kSocketAborted:
        return true;
    default:
        return false;
    }
}

bool isTransientStatus(std::uint32_t status) noexcept
{
    return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

std::optional<std::uint32_t> parseRetryAfter(std::wstring_view header) noexcept
{
    while (!header.empty() && (header.front() == L' ' || header.front() == L'\t')) {
        header.remove_prefix(1);
    }
    while (!header.empty() && (header.back() == L' ' || header.back() == L'\t')) {
        header.remove_suffix(1);
    }
    if (header.empty() || header.size() > 9) {
        return std::nullopt;
    }
    std::uint32_t seconds = 0;
    for (const wchar_t c : header) {
        if (c < L'0' || c > L'9') {
            return std::nullopt;
        }
        seconds = seconds * 10 + static_cast<std::uint32_t>(c - L'0');
    }
    // Nine digits at most: no overflow before the cap.
    return seconds > kLongestRetryAfterMs / 1000 ? kLongestRetryAfterMs + 1 : seconds * 1000;
}

std::optional<DWORD> RetrySchedule::afterFailure(const TransientFailure& failure, std::uint64_t gained) noexcept
{
    if (gained >= kProgressRenewingRetries) {
        retriesSinceProgress_ = 0;
    }
    if (retriesSinceProgress_ >= kTransferRetries || attempts_ >= kMaxTransferAttempts ||
        failure.retryAfterMs > kLongestRetryAfterMs) {
        return std::nullopt;
    }
    const DWORD base = kFirstBackoffMs << std::min(retriesSinceProgress_, 3u);
    // From three quarters to five quarters of the base.
    const DWORD spread = static_cast<DWORD>(nextRandom(jitter_) % (base / 2 + 1));
    const DWORD backoff = base - base / 4 + spread;
    ++retriesSinceProgress_;
    ++attempts_;
    return std::max<DWORD>(backoff, failure.retryAfterMs);
}

bool pausedUntilDue(DWORD ms, const std::atomic<bool>& cancelFlag)
{
    try {
        engineClock().pauseUnlessCancelled(ms, cancelFlag);
        return true;
    } catch (const Interrupted&) {
        return false;
    }
}

std::uint64_t retrySeed() noexcept
{
    LARGE_INTEGER counter{};
    ::QueryPerformanceCounter(&counter);
    return static_cast<std::uint64_t>(counter.QuadPart) ^ (std::uint64_t{::GetCurrentThreadId()} << 32);
}

}  // namespace aw::update
