// The update feed's HTTPS client: one WinHTTP session per job, plain GET
// requests relative to the feed folder, never a redirect, a cookie or a
// credential, and manifests fetched with a size cap.
#pragma once

#include "common/unique_winhttp.h"
#include "update/core/failure.h"
#include "update/feed/feed_config.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace aw::update {

// Owned by the job that opened it. The connection is declared after the
// session, so it is closed first.
struct FeedSession {
    FeedEndpoint endpoint;
    aw::UniqueWinHttpHandle session;
    aw::UniqueWinHttpHandle connection;
};

inline constexpr wchar_t kFeedUserAgent[] = L"AshgroveWardenLauncher/1";

// Validates the URL (parseFeedUrl), then opens and connects. Throws Failure.
FeedSession openFeedSession(const FeedConfig& config);

// A GET request for the feed's base path plus `relativeName`. May be empty;
// sendFeedRequest then reports why.
aw::UniqueWinHttpHandle openFeedRequest(const FeedSession& session, std::wstring_view relativeName);

// Sends the request and returns the HTTP status: from byte `rangeStart` on
// when it is above 0, and up to byte `rangeLast` included when that is given
// (a range of a file, asked even from byte 0). Throws Failure.
std::uint32_t sendFeedRequest(HINTERNET request, std::uint64_t rangeStart,
                              std::optional<std::uint64_t> rangeLast = std::nullopt);

// A response header's text (WINHTTP_QUERY_CONTENT_LENGTH,
// WINHTTP_QUERY_CONTENT_RANGE); empty when it is missing or longer than 127
// characters.
std::wstring queryResponseHeader(HINTERNET request, DWORD queryLevel);

// Throws the Failure for the calling thread's last WinHTTP error: a
// TransientFailure where asking again may succeed.
[[noreturn]] void raiseTransportError();

// Throws `kind` with the HTTP status the request did not expect: a
// TransientFailure, with the answer's Retry-After, for a status that may
// pass (isTransientStatus).
[[noreturn]] void raiseStatusFailure(HINTERNET request, std::uint32_t status, FailureKind kind);

// The rest of the answer's body, read in reads of at most 64 KiB; nothing
// when it runs past `cap` bytes (at most one read beyond it is ever held).
// Throws Failure, or Interrupted between reads once `cancelFlag` is set.
std::optional<std::string> readBodyUpTo(HINTERNET request, std::size_t cap, const std::atomic<bool>& cancelFlag);

// The body's next `count` bytes, or fewer where it ends before them.
// Throws Failure, or Interrupted between reads once `cancelFlag` is set.
std::string readBodyStart(HINTERNET request, std::size_t count, const std::atomic<bool>& cancelFlag);

// The manifest's bytes, not yet verified; empty when `missingAllowed` and
// the feed answered 404. A failure that may pass is asked again, as a
// download is (RetrySchedule). Throws Failure, or Interrupted between reads
// and during a pause once `cancelFlag` is set.
std::optional<std::string> fetchManifest(const FeedSession& session, std::wstring_view relativeName,
                                         const std::atomic<bool>& cancelFlag, bool missingAllowed);

}  // namespace aw::update
