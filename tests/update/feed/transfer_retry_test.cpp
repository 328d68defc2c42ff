// Transfers that fail for a reason that may pass are asked again after a
// growing pause, from what they already wrote; what cannot pass fails at
// once. The schedule alone, then real downloads against the fault server.
#include "update/feed/transfer_retry.h"

#include "support/engine_test_helpers.h"
#include "support/fake_clock.h"
#include "support/feed_server.h"
#include "support/job_events.h"
#include "support/temp_dir.h"
#include "support/test_releases.h"
#include "support/test_text.h"
#include "update/feed/download.h"
#include "update/feed/https_transport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace aw::update {
namespace {

using aw::test::faultBody;
using aw::test::faultRequests;
using aw::test::faultUrl;
using aw::test::manifestEntry;
using aw::test::readFile;
using aw::test::ServedFeed;
using aw::test::TempDir;
using aw::test::writeFile;

TransientFailure transient(std::uint32_t retryAfterMs = 0)
{
    TransientFailure failure;
    failure.kind = FailureKind::DownloadInterrupted;
    failure.cause = "test";
    failure.retryAfterMs = retryAfterMs;
    return failure;
}

TEST(RetrySchedule, PausesGrowWithJitterUntilTheRetriesRunOutAndProgressRenewsThem)
{
    for (std::uint64_t seed = 1; seed <= 64; ++seed) {
        SCOPED_TRACE(seed);
        RetrySchedule schedule(seed * 0x9E3779B97F4A7C15ull);
        const DWORD bases[] = {500, 1000, 2000, 4000};
        for (const DWORD base : bases) {
            const std::optional<DWORD> pause = schedule.afterFailure(transient(), 0);
            ASSERT_TRUE(pause);
            EXPECT_GE(*pause, base * 3 / 4);
            EXPECT_LE(*pause, base * 5 / 4);
        }
        EXPECT_EQ(schedule.afterFailure(transient(), kProgressRenewingRetries - 1), std::nullopt);
        const std::optional<DWORD> renewed = schedule.afterFailure(transient(), kProgressRenewingRetries);
        ASSERT_TRUE(renewed) << "a transfer that moved gets its retries back";
        EXPECT_LE(*renewed, 625u);
    }
    // However much it moves, a transfer is asked a bounded number of times.
    RetrySchedule moving(7);
    unsigned retried = 0;
    while (moving.afterFailure(transient(), kProgressRenewingRetries)) {
        ++retried;
    }
    EXPECT_EQ(retried + 1, kMaxTransferAttempts);
    EXPECT_EQ(moving.attempts(), kMaxTransferAttempts);
}

TEST(RetrySchedule, AServersRetryAfterIsWaitedForUpToAMinute)
{
    RetrySchedule schedule(3);
    EXPECT_EQ(schedule.afterFailure(transient(3000), 0), 3000u);
    EXPECT_EQ(schedule.afterFailure(transient(kLongestRetryAfterMs), 0), kLongestRetryAfterMs);
    EXPECT_EQ(schedule.afterFailure(transient(kLongestRetryAfterMs + 1), 0), std::nullopt);

    struct Case {
        const wchar_t* header;
        std::optional<std::uint32_t> ms;
    };
    for (const Case& c : {Case{L"3", 3000u}, Case{L" 120 ", kLongestRetryAfterMs + 1}, Case{L"0", 0u},
                          Case{L"999999999", kLongestRetryAfterMs + 1}, Case{L"1234567890", std::nullopt},
                          Case{L"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt}, Case{L"", std::nullopt},
                          Case{L"-1", std::nullopt}, Case{L"1.5", std::nullopt}}) {
        EXPECT_EQ(parseRetryAfter(c.header), c.ms) << aw::test::utf8(c.header);
    }
}

TEST(RetrySchedule, OnlyWhatMayPassIsTransient)
{
    for (const std::uint32_t status : {429u, 500u, 502u, 503u, 504u}) {
        EXPECT_TRUE(isTransientStatus(status)) << status;
    }
    for (const std::uint32_t status : {200u, 206u, 301u, 400u, 401u, 403u, 404u, 416u, 501u, 505u}) {
        EXPECT_FALSE(isTransientStatus(status)) << status;
    }
    for (const DWORD error : {12002ul, 12007ul, 12029ul, 12030ul, 12152ul, 12157ul, 0x80090304ul, 0x80090318ul}) {
        EXPECT_TRUE(isTransientTransportError(error)) << error;
    }
    // The certificate, a bad address, memory: asking again changes nothing.
    for (const DWORD error : {12175ul, 12045ul, 12005ul, 12006ul, 8ul, 5ul}) {
        EXPECT_FALSE(isTransientTransportError(error)) << error;
    }
}

FeedSession sessionFor(const std::wstring& url)
{
    return openFeedSession(FeedConfig{url, std::string(144, '0')});
}

std::vector<std::string> rangesOf(const std::string& mark)
{
    std::vector<std::string> ranges;
    for (const std::string& line : faultRequests()) {
        if (line.find("/" + mark + "/") != std::string::npos) {
            const std::size_t at = line.find(" range=") + 7;
            ranges.push_back(line.substr(at, line.find(' ', at) - at));
        }
    }
    return ranges;
}

std::vector<std::string> retryCauses(const std::vector<std::string>& events)
{
    std::vector<std::string> causes;
    for (const std::string& event : events) {
        if (event.find(" download.retry ") != std::string::npos) {
            const std::size_t at = event.find("cause=") + 6;
            causes.push_back(event.substr(at, event.find(' ', at) - at));
        }
    }
    return causes;
}

// The fault server's file of 1000 bytes behind each behaviour; "flaky/N/…"
// answers as the behaviour N times, then with the file and its ranges.
TEST(DownloadFile, RetriesWhatMayPassFromWhatItHasAndFailsAtOnceOnWhatCannot)
{
    aw::test::FakeClockInPlace clock;
    const std::string listed = faultBody(1000);
    const ManifestFile file = manifestEntry(listed);
    struct Case {
        const char* what;
        const char* fault;
        std::optional<Failure> outcome;
        std::vector<std::string> ranges;
        std::vector<std::string> causes;  // of the retries, in the support log; empty: any
        DWORD longestPauseAtLeast = 0;
    };
    const Failure unavailable503{FailureKind::FileUnavailable, 0, 503};
    const Case cases[] = {
        {"a connection cut mid-body", "flaky/1/drop/400/1000", std::nullopt, {"-", "bytes=400-"}, {"cut-short"}},
        {"503 twice, then the file",
         "flaky/2/status/503",
         std::nullopt,
         {"-", "-", "-"},
         {"http-503", "http-503"},
         750},
        {"429 with a Retry-After of 3 s", "flaky/1/retry-after/3/429", std::nullopt, {"-", "-"}, {"http-429"}, 3000},
        {"a connection dropped unanswered", "flaky/1/hangup", std::nullopt, {"-", "-"}, {}},
        {"404 is not asked again", "status/404", Failure{FailureKind::FileUnavailable, 0, 404}, {"-"}, {}},
        {"a 503 that never passes",
         "status/503",
         unavailable503,
         {"-", "-", "-", "-", "-"},
         {"http-503", "http-503", "http-503", "http-503"},
         3000},
        {"a Retry-After of an hour is not waited for", "retry-after/3600/503", unavailable503, {"-"}, {}},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir install;
        const std::filesystem::path staging = install / L"0.part";
        const std::string mark = "retry-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(row++);
        const std::size_t pausesBefore = clock.clock.pauses().size();
        const std::size_t eventsBefore = aw::test::loggedEventCount();
        const std::atomic<bool> idle{false};
        const std::optional<Failure> outcome = test::thrownFailure([&] {
            downloadFile(sessionFor(faultUrl(std::string(c.fault) + "/" + mark)), staging.wstring(), file, idle,
                         [](std::uint64_t) {}, {nullptr, nullptr, {}, "0"});
        });
        EXPECT_EQ(outcome, c.outcome);
        if (!outcome) {
            EXPECT_EQ(readFile(staging), listed);
        }
        EXPECT_EQ(rangesOf(mark), c.ranges);
        const std::vector<std::string> causes = retryCauses(aw::test::eventsLoggedSince(eventsBefore));
        if (c.causes.empty()) {
            // A connection dropped before its answer reads as whichever
            // WinHTTP error the platform gives it.
            EXPECT_EQ(causes.size(), c.ranges.size() - 1);
        } else {
            EXPECT_EQ(causes, c.causes);
        }
        const std::vector<DWORD> pauses = clock.clock.pauses();
        EXPECT_EQ(pauses.size() - pausesBefore, c.ranges.size() - 1);
        DWORD longest = 0;
        for (std::size_t i = pausesBefore; i < pauses.size(); ++i) {
            longest = std::max(longest, pauses[i]);
        }
        EXPECT_GE(longest, c.longestPauseAtLeast);
    }
}

// A cancel during a pause ends the download at once, with the failure that
// caused the pause: the job's top reads a failure after a cancel as the
// cancel.
TEST(DownloadFile, ACancelDuringAPauseEndsItAtOnce)
{
    TempDir install;
    const ManifestFile file = manifestEntry(faultBody(1000));
    const std::string mark = "retry-cancel-" + std::to_string(::GetCurrentProcessId());
    std::atomic<bool> cancel{false};
    std::atomic<ULONGLONG> cancelledAt{0};
    std::thread canceller([&] {
        // The server asks for 30 s; the first request is the sign to cancel.
        const ULONGLONG deadline = ::GetTickCount64() + 30000;
        while (rangesOf(mark).empty() && ::GetTickCount64() < deadline) {
            ::Sleep(10);
        }
        ::Sleep(200);
        cancelledAt.store(::GetTickCount64());
        cancel.store(true);
    });
    const std::optional<Failure> outcome = test::thrownFailure([&] {
        downloadFile(sessionFor(faultUrl("retry-after/30/503/" + mark)), (install / L"0.part").wstring(), file, cancel,
                     [](std::uint64_t) {});
    });
    const ULONGLONG ended = ::GetTickCount64();
    canceller.join();
    EXPECT_EQ(outcome, (Failure{FailureKind::FileUnavailable, 0, 503}));
    // Within the pause's look at the flag, and far within the 30 s asked.
    EXPECT_LT(ended - cancelledAt.load(), 5000u);
    EXPECT_EQ(rangesOf(mark).size(), 1u);
}

// A download resumed on bytes that were already wrong does not verify; it
// is fetched once more from nothing in the same call, not left for the
// player's next 开始更新.
TEST(DownloadFile, AResumedDownloadThatDoesNotVerifyIsFetchedOnceFromNothing)
{
    const std::string content = faultBody(5000);
    const ManifestFile file = manifestEntry(content);
    struct Case {
        const char* what;
        std::string served;
        std::optional<Failure> outcome;
        std::vector<std::string> ranges;
    };
    const Case cases[] = {
        {"a spoiled part file", content, std::nullopt, {"bytes=40-", "-"}},
        {"a feed whose file is wrong",
         std::string(5000, 'c'),
         Failure{FailureKind::DownloadDidNotVerify},
         {"bytes=40-", "-"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir install;
        ServedFeed feed;
        feed.put("files/" + file.sha256Hex, c.served);
        const std::filesystem::path staging = install / L"0.part";
        writeFile(staging, std::string(40, 'x'));
        const std::atomic<bool> idle{false};
        const std::optional<Failure> outcome = test::thrownFailure(
            [&] { downloadFile(sessionFor(feed.url()), staging.wstring(), file, idle, [](std::uint64_t) {}); });
        EXPECT_EQ(outcome, c.outcome);
        std::vector<std::string> ranges;
        for (const auto& request : feed.requests()) {
            ranges.push_back(request.range);
        }
        EXPECT_EQ(ranges, c.ranges);
        if (!outcome) {
            EXPECT_EQ(readFile(staging), content);
        } else {
            EXPECT_FALSE(std::filesystem::exists(staging));
        }
    }
}

}  // namespace
}  // namespace aw::update
