// Many downloads at once: which failure is told when several fail, and a
// cancel that stops every transfer in flight and leaves each partial file
// for the next attempt to resume.
#include "update/feed/download_batch.h"

#include "support/engine_test_helpers.h"
#include "support/feed_server.h"
#include "support/temp_dir.h"
#include "support/test_releases.h"
#include "update/core/failure.h"
#include "update/core/state_directory.h"
#include "update/feed/https_transport.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <optional>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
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
using test::native;
using test::thrownFailure;

FeedSession sessionFor(const std::wstring& url)
{
    return openFeedSession(FeedConfig{url, std::string(144, '0')});
}

// Files whose bytes follow the fault server's pattern, of distinct sizes.
std::vector<ManifestFile> patternFiles(const std::vector<std::size_t>& sizes)
{
    std::vector<ManifestFile> files;
    for (const std::size_t size : sizes) {
        files.push_back(manifestEntry(faultBody(size)));
    }
    return files;
}

std::vector<BatchDownload> stagingFor(const TempDir& install, const std::vector<ManifestFile>& files)
{
    std::vector<BatchDownload> items;
    for (std::size_t i = 0; i < files.size(); ++i) {
        items.push_back({partPath(native(install), i, true), &files[i], nullptr});
    }
    return items;
}

// Files 3, 7 and 9 fail, 3 last of all (its answer comes late, and a
// transfer waiting for an answer cannot be stopped): the message is 3's, not
// that of the first failure in time.
TEST(DownloadBatch, TellsTheFailureOfTheLowestFileWhateverFailedFirst)
{
    TempDir install;
    ServedFeed store;
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < 10; ++i) {
        sizes.push_back(1000 + i);
    }
    const std::vector<ManifestFile> files = patternFiles(sizes);
    for (std::size_t i = 0; i < files.size(); ++i) {
        store.put("files/" + files[i].sha256Hex, faultBody(sizes[i]));
    }
    const std::string spec = "each/" + files[3].sha256Hex + ":late:1500:status:503," + files[7].sha256Hex +
                             ":late:600:status:404," + files[9].sha256Hex + ":late:600:status:500";
    const std::wstring url = faultUrl("feed/" + store.folder().filename().string() + "/" + spec + "/lowest");
    const std::atomic<bool> idle{false};
    EXPECT_EQ(thrownFailure([&] {
                  downloadFiles(sessionFor(url), stagingFor(install, files), idle, [](std::uint64_t, std::uint64_t) {});
              }),
              (Failure{FailureKind::FileUnavailable, 0, 503}));
    int failedRequests = 0;
    for (const std::string& line : faultRequests()) {
        failedRequests += line.find("/lowest/files/" + files[7].sha256Hex) != std::string::npos ||
                          line.find("/lowest/files/" + files[9].sha256Hex) != std::string::npos;
    }
    EXPECT_EQ(failedRequests, 2) << "7 and 9 were asked for and failed too";
}

// Four slow transfers, cancelled once each has bytes on disk: all stop
// within one read, each leaves a start of its file, and the next attempt
// asks the feed for the rest of each.
TEST(DownloadBatch, ACancelStopsEveryTransferWithinOneReadAndEachResumes)
{
    TempDir install;
    ServedFeed store;
    const std::vector<std::size_t> pieces = {80, 81, 82, 83};
    std::vector<std::size_t> sizes;
    for (const std::size_t n : pieces) {
        sizes.push_back(n * 16384);
    }
    const std::vector<ManifestFile> files = patternFiles(sizes);
    std::string spec = "each/";
    for (std::size_t i = 0; i < files.size(); ++i) {
        spec += (i > 0 ? "," : "") + files[i].sha256Hex + ":trickle:50:" + std::to_string(pieces[i]);
    }
    const std::wstring url = faultUrl("feed/" + store.folder().filename().string() + "/" + spec + "/cancel");
    const std::vector<BatchDownload> items = stagingFor(install, files);

    std::atomic<bool> cancel{false};
    std::atomic<std::uint64_t> progress{0};
    std::wstring outcome = L"(still running)";
    std::thread job([&] {
        try {
            downloadFiles(sessionFor(url), items, cancel,
                          [&](std::uint64_t bytes, std::uint64_t) { progress.store(bytes); });
            outcome.clear();
        } catch (const Interrupted&) {
            outcome = L"(interrupted)";
        } catch (const Failure& failure) {
            outcome = aw::failureText(failure);
        }
    });
    // Every transfer has written a piece or two. Each file is looked at: on
    // a loaded machine one may have spent its first second in a retry.
    const auto started = std::chrono::steady_clock::now();
    const auto everyFileStarted = [&] {
        for (const BatchDownload& item : items) {
            std::error_code unknown;
            const std::uintmax_t size = std::filesystem::file_size(item.stagingPath, unknown);
            if (unknown || size == 0) {
                return false;
            }
        }
        return progress.load() >= 8 * 16384;
    };
    while (!everyFileStarted() && std::chrono::steady_clock::now() - started < std::chrono::seconds(20)) {
        ::Sleep(10);
    }
    const auto cancelledAt = std::chrono::steady_clock::now();
    cancel.store(true);
    job.join();
    const auto stopped = std::chrono::steady_clock::now() - cancelledAt;
    EXPECT_EQ(outcome, L"(interrupted)");
    // One read fills at most one transfer buffer (Wine's WinHTTP waits for
    // it to fill): 16 pieces, 50 ms apart. The transfers would need almost
    // four seconds more.
    EXPECT_LT(stopped, std::chrono::milliseconds(1600));

    std::vector<std::string> ranges;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string partial = readFile(items[i].stagingPath);
        EXPECT_GT(partial.size(), 0u) << "file " << i;
        EXPECT_LT(partial.size(), sizes[i]) << "file " << i;
        EXPECT_EQ(partial, faultBody(sizes[i]).substr(0, partial.size())) << "file " << i;
        ranges.push_back("bytes=" + std::to_string(partial.size()) + "-");
        store.put("files/" + files[i].sha256Hex, faultBody(sizes[i]));
    }
    const std::atomic<bool> idle{false};
    downloadFiles(sessionFor(store.url()), items, idle, [](std::uint64_t, std::uint64_t) {});
    std::vector<std::string> asked;
    for (const auto& request : store.requests()) {
        asked.push_back(request.range);
    }
    std::sort(asked.begin(), asked.end());
    std::sort(ranges.begin(), ranges.end());
    EXPECT_EQ(asked, ranges);
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(readFile(items[i].stagingPath), faultBody(sizes[i])) << "file " << i;
    }
}

}  // namespace
}  // namespace aw::update
