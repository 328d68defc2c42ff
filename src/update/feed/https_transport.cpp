/*
 * Carries a GET exchange with the feed from session to body. A caller opens a session, opens a
 * request on it and sends it for a status; only then can headers and body be read, and body bytes
 * taken by one reader are gone for the next. Failures leave as exceptions, sorted into those worth
 * another attempt and those that are final, and fetchManifest runs the exchange inside withRetries
 * on that basis.
 */
#include "update/feed/https_transport.h"

#include "common/support_log.h"
#include "update/core/failure.h"
#include "update/feed/transfer_retry.h"
#include "update/feed/winhttp_library.h"
#include "update/manifest/release_manifest.h"

#include <cstdio>
#include <vector>

namespace aw::update {

namespace {

constexpr int kResolveTimeoutMs = 5000;
constexpr int kConnectTimeoutMs = 5000;
constexpr int kSendTimeoutMs = 6000;
constexpr int kReceiveTimeoutMs = 8000;

constexpr DWORD kSecureChannelFailure = 12175;  // ERROR_WINHTTP_SECURE_FAILURE
constexpr DWORD kUntrustedAuthority = 12045;    // ERROR_WINHTTP_SECURE_INVALID_CA

constexpr DWORD kBodyReadBytes = 65536;
// In bytes, as queryHeaders counts: 128 wide characters, one of them for the terminator.
constexpr DWORD kHeaderBufferBytes = 256;

}  // namespace

// Reads the thread's last error first, so it must be called right after the WinHTTP call that
// failed, before anything else can overwrite that value.
void raiseTransportError()
{
    const DWORD error = ::GetLastError();
    // Tested before the transient check, so a refused certificate ends the job's attempt at once
    // and is not retried.
    if (error == kSecureChannelFailure || error == kUntrustedAuthority) {
        raiseFailure(FailureKind::FeedCertificateRefused);
    }
    const Failure failure{FailureKind::FeedUnreachable, error};
    if (isTransientTransportError(error)) {
        char cause[32];
        // Large codes are easier to recognise in hexadecimal: 0x80090326 gives "tls-80090326",
        // while 12002 gives "winhttp-12002". Either form fits the 32 characters.
        std::snprintf(cause, sizeof cause, error > 0xFFFF ? "tls-%08lx" : "winhttp-%lu",
                      static_cast<unsigned long>(error));
        raiseTransientFailure(failure, cause);
    }
    throw failure;
}

void raiseStatusFailure(HINTERNET request, std::uint32_t status, FailureKind kind)
{
    Failure failure{kind};
    failure.httpStatus = status;
    if (!isTransientStatus(status)) {
        throw failure;
    }
    // The header has to be read while the request is still open. A missing or unusable one becomes
    // 0, the same as no wait asked for.
    const std::optional<std::uint32_t> retryAfter =
        parseRetryAfter(queryResponseHeader(request, WINHTTP_QUERY_RETRY_AFTER));
    raiseTransientFailure(failure, "http-" + std::to_string(status), retryAfter.value_or(0));
}

FeedSession openFeedSession(const FeedConfig& config)
{
    FeedSession feed;
    feed.endpoint = parseFeedUrl(config.feedUrl);
    const DWORD access = feed.endpoint.secure ? WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY;
    feed.session.reset(winHttp().open(kFeedUserAgent, access, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!feed.session) {
        raiseTransportError();
    }
    // Nothing is sent yet: a host that cannot be reached shows up only in sendFeedRequest.
    feed.connection.reset(winHttp().connect(feed.session.get(), feed.endpoint.host.c_str(), feed.endpoint.port, 0));
    if (!feed.connection) {
        raiseTransportError();
    }
    if (!winHttp().setTimeouts(feed.session.get(), kResolveTimeoutMs, kConnectTimeoutMs, kSendTimeoutMs,
                               kReceiveTimeoutMs)) {
        raiseTransportError();
    }
    return feed;
}

aw::UniqueWinHttpHandle openFeedRequest(const FeedSession& session, std::wstring_view relativeName)
{
    // No separator is needed, since parseFeedUrl makes basePath end in "/".
    const std::wstring path = session.endpoint.basePath + std::wstring(relativeName);
    // A cached copy from a proxy could be an older release than the feed's.
    const DWORD flags = session.endpoint.secure ? WINHTTP_FLAG_SECURE | WINHTTP_FLAG_REFRESH : WINHTTP_FLAG_REFRESH;
    return aw::UniqueWinHttpHandle(winHttp().openRequest(session.connection.get(), L"GET", path.c_str(), nullptr,
                                                         WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
}

std::uint32_t sendFeedRequest(HINTERNET request, std::uint64_t rangeStart, std::optional<std::uint64_t> rangeLast)
{
    // A null handle means openFeedRequest failed. Its reason survives only as the thread's last
    // error, so a caller must make no call between the two that could change it.
    if (request == nullptr) {
        raiseTransportError();
    }
    // A redirect could lead anywhere; it is just another unexpected status.
    DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_AUTHENTICATION;
    if (!winHttp().setOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof(features))) {
        raiseTransportError();
    }
    std::wstring headers;
    // Both ends are inclusive: 0 and 99 give "bytes=0-99", which is 100 bytes. From byte 0 with no
    // last byte no header is sent, so the whole file is asked for.
    if (rangeLast) {
        headers = L"Range: bytes=" + std::to_wstring(rangeStart) + L"-" + std::to_wstring(*rangeLast) + L"\r\n";
    } else if (rangeStart > 0) {
        headers = L"Range: bytes=" + std::to_wstring(rangeStart) + L"-\r\n";
    }
    if (!winHttp().sendRequest(request, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                               static_cast<DWORD>(headers.size()), WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
        raiseTransportError();
    }
    if (!winHttp().receiveResponse(request, nullptr)) {
        raiseTransportError();
    }
    DWORD status = 0;
    DWORD size = sizeof(status);
    // The number flag makes WinHTTP write a DWORD instead of text, which is why status can be the
    // buffer.
    if (!winHttp().queryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
        raiseTransportError();
    }
    return status;
}

std::wstring queryResponseHeader(HINTERNET request, DWORD queryLevel)
{
    wchar_t buffer[kHeaderBufferBytes / sizeof(wchar_t)] = {};
    DWORD size = kHeaderBufferBytes;
    // A header that is missing and one too long for the buffer look the same to the caller, who
    // must treat empty as "not known".
    if (!winHttp().queryHeaders(request, queryLevel, WINHTTP_HEADER_NAME_BY_INDEX, buffer, &size,
                                WINHTTP_NO_HEADER_INDEX)) {
        return {};
    }
    // On success size is in bytes without the terminator: "1048576" gives 14, hence 7 characters.
    return std::wstring(buffer, size / sizeof(wchar_t));
}

std::optional<std::string> readBodyUpTo(HINTERNET request, std::size_t cap, const std::atomic<bool>& cancelFlag)
{
    std::string bytes;
    std::vector<char> buffer(kBodyReadBytes);
    for (;;) {
        throwIfCancelled(cancelFlag);
        DWORD read = 0;
        if (!winHttp().readData(request, buffer.data(), kBodyReadBytes, &read)) {
            raiseTransportError();
        }
        if (read == 0) {
            return bytes;
        }
        bytes.append(buffer.data(), read);
        // Checked after the append, so a body of exactly cap bytes is still returned and one byte
        // more gives nothing. An empty body returns an empty string, not nothing.
        if (bytes.size() > cap) {
            return std::nullopt;
        }
    }
}

std::string readBodyStart(HINTERNET request, std::size_t count, const std::atomic<bool>& cancelFlag)
{
    std::string bytes(count, '\0');
    std::size_t have = 0;
    // One read may bring less than asked: for 100 bytes, 60 may come first, then the next read
    // asks for the other 40 at offset 60. The loop stops at count without looking for the body's
    // end.
    while (have < count) {
        throwIfCancelled(cancelFlag);
        DWORD read = 0;
        if (!winHttp().readData(request, bytes.data() + have, static_cast<DWORD>(count - have), &read)) {
            raiseTransportError();
        }
        if (read == 0) {
            break;
        }
        have += read;
    }
    // Drops the zero bytes left over when the body ended early, so the caller can tell by the
    // size.
    bytes.resize(have);
    return bytes;
}

namespace {

std::optional<std::string> fetchManifestOnce(const FeedSession& session, std::wstring_view relativeName,
                                             const std::atomic<bool>& cancelFlag, bool missingAllowed)
{
    aw::UniqueWinHttpHandle request = openFeedRequest(session, relativeName);
    const std::uint32_t status = sendFeedRequest(request.get(), 0);
    // Must come before the general test, which would throw for a 404 as well.
    if (status == 404 && missingAllowed) {
        return std::nullopt;
    }
    if (status != 200) {
        raiseStatusFailure(request.get(), status, FailureKind::ManifestUnavailable);
    }
    std::optional<std::string> bytes = readBodyUpTo(request.get(), kMaxManifestBytes, cancelFlag);
    // Too long is thrown rather than passed on, because an empty result from here already means
    // that the manifest is missing.
    if (!bytes) {
        raiseFailure(FailureKind::ManifestTooLarge);
    }
    return bytes;
}

}  // namespace

std::optional<std::string> fetchManifest(const FeedSession& session, std::wstring_view relativeName,
                                         const std::atomic<bool>& cancelFlag, bool missingAllowed)
{
    // An attempt opens a request of its own, as a sent one cannot resume its body, while the
    // session and its connection handle are shared by them.
    return withRetries(
        "manifest.retry", cancelFlag,
        [&] { return fetchManifestOnce(session, relativeName, cancelFlag, missingAllowed); },
        // A manifest is small: a failed attempt gains nothing to keep.
        [] { return std::uint64_t{0}; }, [&](LogFields& fields) { fields.add("name", relativeName); });
}

}  // namespace aw::update
