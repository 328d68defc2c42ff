// Before windows.h, which the others bring in.
#include <winsock2.h>

#include "update/feed/https_transport.h"

#include "support/engine_test_helpers.h"
#include "support/fake_clock.h"
#include "support/feed_server.h"
#include "support/job_events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace aw::update {
namespace {

using aw::test::faultRequests;
using aw::test::faultUrl;
using aw::test::ServedFeed;
using test::thrownFailure;

const Failure kCertificate{FailureKind::FeedCertificateRefused};
const Failure kTooLarge{FailureKind::ManifestTooLarge};

Failure connectionFailure(DWORD code)
{
    return Failure{FailureKind::FeedUnreachable, code};
}

FeedSession sessionFor(const std::wstring& url)
{
    // Only the transport is exercised with this configuration: the bodies served below are plain
    // filler text, and fetchManifest is expected to return them unchanged.
    return openFeedSession(FeedConfig{url, std::string(144, 'a')});
}

std::optional<std::string> fetch(const std::wstring& url, const wchar_t* name, bool missingAllowed = false)
{
    // Never set, so a fetch through this helper ends only by itself. The cancellation test calls
    // fetchManifest directly because it needs its own flag.
    const std::atomic<bool> idle{false};
    return fetchManifest(sessionFor(url), name, idle, missingAllowed);
}

// A failure that may pass is asked again at once: the pauses are the
// retry tests' own.
std::optional<Failure> fetchFailure(const std::wstring& url, const wchar_t* name = L"latest.manifest")
{
    aw::test::FakeClockInPlace clock;
    return thrownFailure([&] { fetch(url, name); });
}

// A loopback port nothing listens on.
std::uint16_t closedPort()
{
    WSADATA data{};
    ::WSAStartup(MAKEWORD(2, 2), &data);
    // The socket is bound but never put into listening, and it is closed before the port number is
    // returned.
    SOCKET probe = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    // The port stays 0 from the initialiser, which asks the system to pick a free one. getsockname
    // then reads back which one it was.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    int length = sizeof(address);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::closesocket(probe);
    // The socket API keeps the port in network byte order. Without ntohs the URL would name
    // another port.
    return ntohs(address.sin_port);
}

TEST(RaiseTransportError, NamesCertificateFailuresAndCarriesEveryOtherCode)
{
    const struct {
        DWORD code;
        Failure failure;
    } cases[] = {
        {12175, kCertificate},
        {12045, kCertificate},
        {12157, connectionFailure(12157)},
        {12029, connectionFailure(12029)},
        {12002, connectionFailure(12002)},
        {112, connectionFailure(112)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(thrownFailure([&] {
                      ::SetLastError(c.code);
                      raiseTransportError();
                  }),
                  c.failure)
            << c.code;
    }
}

TEST(OpenFeedSession, ValidatesTheUrlBeforeGoingOnline)
{
    EXPECT_EQ(thrownFailure([] { sessionFor(L"http://localhost/"); }), Failure{FailureKind::FeedNotHttps});
    EXPECT_EQ(thrownFailure([] { sessionFor(L""); }), Failure{FailureKind::FeedUrlInvalid});
}

TEST(FetchManifest, ReadsTheFeedsManifestWithTheLaunchersAgent)
{
    ServedFeed feed;
    const std::string manifest = "manifest bytes\n";
    feed.put("latest.manifest", manifest);
    EXPECT_EQ(fetch(feed.url(), L"latest.manifest"), manifest);

    const auto requests = feed.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    // Only the last path component is compared, because feed.url() may put folders of its own in
    // front of the manifest name.
    EXPECT_EQ(requests[0].path.substr(requests[0].path.rfind('/')), "/latest.manifest");
    // The server's log shows "-" for a header that was not sent, so a manifest is requested whole,
    // without a Range header.
    EXPECT_EQ(requests[0].range, "-");
    EXPECT_EQ(requests[0].userAgent, "AshgroveWardenLauncher/1");
}

TEST(FetchManifest, TreatsA404AsMissingOnlyWhereAllowed)
{
    ServedFeed feed;
    EXPECT_EQ(fetch(feed.url(), L"latest-launcher.manifest", true), std::nullopt);
    EXPECT_EQ(fetchFailure(feed.url()), (Failure{FailureKind::ManifestUnavailable, 0, 404}));
    // Only a 404 means "none": any other status fails even where allowed.
    EXPECT_EQ(thrownFailure([] { fetch(faultUrl("status/403"), L"latest-launcher.manifest", true); }),
              (Failure{FailureKind::ManifestUnavailable, 0, 403}));
    EXPECT_EQ(fetchFailure(faultUrl("status/500")), (Failure{FailureKind::ManifestUnavailable, 0, 500}));
    EXPECT_EQ(fetchFailure(faultUrl("partial/10")), (Failure{FailureKind::ManifestUnavailable, 0, 206}));
}

TEST(FetchManifest, NeverFollowsARedirect)
{
    for (int status : {301, 302, 307, 308}) {
        const std::string behaviour = "status/" + std::to_string(status) + "/redirect-" + std::to_string(status);
        EXPECT_EQ(fetchFailure(faultUrl(behaviour)),
                  (Failure{FailureKind::ManifestUnavailable, 0, static_cast<std::uint32_t>(status)}));
    }
    for (const std::string& request : faultRequests()) {
        EXPECT_EQ(request.find("/ok/redirect-"), std::string::npos) << "followed: " << request;
    }
}

TEST(FetchManifest, CapsTheBodyAtOneMebibyte)
{
    ServedFeed feed;
    // The two sizes sit on either side of the limit: 1048576 bytes must still be accepted, and one
    // byte more must fail.
    feed.put("exact.manifest", std::string(1048576, 'm'));
    feed.put("over.manifest", std::string(1048577, 'm'));
    EXPECT_EQ(fetch(feed.url(), L"exact.manifest")->size(), 1048576u);
    EXPECT_EQ(fetchFailure(feed.url(), L"over.manifest"), kTooLarge);
    // Without a length to go by, and without an end at all.
    EXPECT_EQ(fetch(faultUrl("chunked/1048576"), L"latest.manifest")->size(), 1048576u);
    // A chunked response announces no total length, so the limit has to be applied to the bytes as
    // they are read. For the endless body that is also what ends the fetch.
    EXPECT_EQ(fetchFailure(faultUrl("chunked/1048577")), kTooLarge);
    EXPECT_EQ(fetchFailure(faultUrl("endless")), kTooLarge);
}

TEST(FetchManifest, StopsBetweenReadsOnceCancelled)
{
    ServedFeed feed;
    feed.put("latest.manifest", "m\n");
    // Already set before the call, which shows that the flag is looked at only after the request
    // has gone out.
    const std::atomic<bool> cancelled{true};
    EXPECT_THROW(fetchManifest(sessionFor(feed.url()), L"latest.manifest", cancelled, false), Interrupted);
    // nginx logs a request once it has finished with it, which may come a
    // moment after the client has walked away.
    for (int i = 0; i < 100 && feed.requests().empty(); ++i) {
        // Waits at most 100 times 20 ms, so two seconds, for the log entry to appear.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(feed.requests().size(), 1u) << "the request is sent; only reading stops";

    // A body arriving in 16 KiB pieces 100 ms apart: the request to stop is
    // seen at the next read, long before the body would end (6.4 s).
    std::atomic<bool> cancel{false};
    // The session is opened before the canceller starts, so its 300 ms are not spent on opening
    // it. About three of the 64 pieces have arrived by then.
    const FeedSession session = sessionFor(faultUrl("trickle/100/64"));
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel = true;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(fetchManifest(session, L"latest.manifest", cancel, false), Interrupted);
    // The thread must be joined before it is destroyed, or the program terminates. EXPECT_THROW
    // does not leave the test when it fails, so this line is reached either way.
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(FetchManifest, ReportsAnUnreachableServerWithItsCode)
{
    // The first address resolves but refuses the connection. The second fails earlier, at name
    // resolution, since the top-level domain "invalid" is reserved and never resolves. The codes
    // must stay distinct.
    const std::wstring closed = L"https://localhost:" + std::to_wstring(closedPort()) + L"/feed/";
    EXPECT_EQ(fetchFailure(closed), connectionFailure(12029));
    EXPECT_EQ(fetchFailure(L"https://unreachable.invalid/feed/"), connectionFailure(12007));
}

TEST(FetchManifest, AsksAgainAfterABodyStallsPastTheReceiveTimeout)
{
    // One byte every 10 s, slower than the 8 s receive time-out, then the
    // body. Windows reports the time-out as 12002, Wine as the socket's
    // 10060; either is asked again. (Wine also waits for response headers
    // without any limit, so a server that never answers at all cannot be
    // tested here.)
    aw::test::FakeClockInPlace clock;
    const std::string mark = "stall-" + std::to_string(::GetCurrentProcessId());
    const auto start = std::chrono::steady_clock::now();
    const std::size_t eventsBefore = aw::test::loggedEventCount();
    EXPECT_EQ(fetch(faultUrl("flaky/1/drip/10000/" + mark), L"latest.manifest"), aw::test::faultBody(1000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(7500));
    std::size_t retries = 0;
    for (const std::string& event : aw::test::eventsLoggedSince(eventsBefore)) {
        if (event.find(" manifest.retry ") != std::string::npos) {
            ++retries;
            EXPECT_TRUE(event.find("cause=winhttp-12002") != std::string::npos ||
                        event.find("cause=winhttp-10060") != std::string::npos)
                << event;
        }
    }
    EXPECT_EQ(retries, 1u);
}

// The check's manifests get a download's retries: a 503 twice, then the
// manifest, after pauses that grow; a 404 where none is allowed fails at
// once (TreatsA404AsMissingOnlyWhereAllowed).
TEST(FetchManifest, AsksAgainWhatMayPass)
{
    aw::test::FakeClockInPlace clock;
    const std::string mark = "manifest-503-" + std::to_string(::GetCurrentProcessId());
    EXPECT_EQ(fetch(faultUrl("flaky/2/status/503/" + mark), L"latest.manifest"), aw::test::faultBody(1000));
    std::size_t requests = 0;
    for (const std::string& line : faultRequests()) {
        requests += line.find("/" + mark + "/") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(requests, 3u);
    const std::vector<DWORD> pauses = clock.clock.pauses();
    ASSERT_EQ(pauses.size(), 2u);
    EXPECT_LT(pauses[0], pauses[1]);
}

TEST(FetchManifest, NeverReadsFromAServerWithAnUntrustedCertificate)
{
    ServedFeed feed;
    feed.put("latest.manifest", "secret manifest\n");
    const std::optional<Failure> failure = fetchFailure(feed.untrustedUrl());
    // Windows reports 12175 or 12045 here and so the certificate message;
    // Wine reports 12157, which the launcher (rightly) does not read as a
    // certificate failure.
    EXPECT_TRUE(failure == kCertificate || failure == connectionFailure(12157)) << testing::PrintToString(failure);
    EXPECT_TRUE(feed.requests().empty()) << "a request got past the TLS handshake";
}

TEST(SendFeedRequest, AsksForARangeAndReadsTheResponseHeaders)
{
    ServedFeed feed;
    feed.put("files/abc", "012345");
    const FeedSession session = sessionFor(feed.url());

    aw::UniqueWinHttpHandle whole = openFeedRequest(session, L"files/abc");
    EXPECT_EQ(sendFeedRequest(whole.get(), 0), 200u);
    EXPECT_EQ(queryResponseHeader(whole.get(), WINHTTP_QUERY_CONTENT_LENGTH), L"6");
    EXPECT_EQ(queryResponseHeader(whole.get(), WINHTTP_QUERY_CONTENT_RANGE), L"");

    aw::UniqueWinHttpHandle tail = openFeedRequest(session, L"files/abc");
    EXPECT_EQ(sendFeedRequest(tail.get(), 3), 206u);
    EXPECT_EQ(queryResponseHeader(tail.get(), WINHTTP_QUERY_CONTENT_RANGE), L"bytes 3-5/6");
    EXPECT_EQ(queryResponseHeader(tail.get(), WINHTTP_QUERY_CONTENT_LENGTH), L"3");

    const auto requests = feed.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].range, "-");
    EXPECT_EQ(requests[1].range, "bytes=3-");
    EXPECT_EQ(requests[1].status, 206);

    // A header value longer than 127 characters reads as none.
    // Encoded, so the value travels as one path component.
    const std::string longRange = "bytes%200-9%2F" + std::string(120, '9');
    const FeedSession fault = sessionFor(faultUrl("content-range/" + longRange + "/10"));
    aw::UniqueWinHttpHandle odd = openFeedRequest(fault, L"x");
    EXPECT_EQ(sendFeedRequest(odd.get(), 0), 206u);
    EXPECT_EQ(queryResponseHeader(odd.get(), WINHTTP_QUERY_CONTENT_RANGE), L"");

    EXPECT_EQ(thrownFailure([] {
                  ::SetLastError(ERROR_INVALID_HANDLE);
                  sendFeedRequest(nullptr, 0);
              }),
              connectionFailure(ERROR_INVALID_HANDLE));
}

}  // namespace
}  // namespace aw::update
