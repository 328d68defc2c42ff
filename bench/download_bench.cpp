// downloadFile against bare floors over the same FeedSession and the same
// loopback nginx, measured in the same run:
//   - one file of 512 MiB, verification included, against a bare WinHTTP
//     read loop plus one bare CNG hash pass over the same bytes; the ratio is
//     the floor's time over downloadFile's, target at least 0.90;
//   - 1000 files of 16 KiB, files per second against a bare keep-alive
//     request loop; the ratio is downloadFile's rate over the loop's, target
//     at least 0.80;
//   - the same files through the install job's batch, four transfers at
//     once, against a bare keep-alive loop that writes each file without
//     flushing it; target at least 1.0;
//   - memory: the highest working set seen while four transfers stage four
//     files of 512 MiB, less the idle process's just before; target at most
//     64 MB.
// Needs the feed servers of the build tree (tools/bench.sh starts them).
#include "bare_hash.h"
#include "bench_timing.h"
#include "common/unique_resource.h"
#include "common/unique_winhttp.h"
#include "publisher/console_output.h"
#include "support/feed_server.h"
#include "ui/failure_text.h"
#include "update/core/failure.h"
#include "update/core/state_directory.h"
#include "update/engine/update_controller.h"
#include "update/feed/download.h"
#include "update/feed/download_batch.h"
#include "update/feed/https_transport.h"
#include "update/feed/winhttp_library.h"
#include "update/manifest/file_hash.h"
#include "update/manifest/hex_text.h"
#include "update/manifest/verified_files.h"

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using aw::bench::measureRounds;
using aw::bench::median;
using aw::bench::nowMs;
using aw::update::FeedSession;
using aw::update::ManifestFile;

constexpr DWORD kReadBytes = 262144;  // the engine's transfer buffer
constexpr int kRounds = 3;

// Writes `size` bytes made by `fill` under the feed's "files/" and returns
// the entry that names them. `fill` writes one block in place.
template <typename Fill>
ManifestFile publishFile(const aw::test::ServedFeed& feed, std::uint64_t size, Fill fill)
{
    const std::filesystem::path scratch = feed.folder() / L"scratch.bin";
    std::filesystem::create_directories(feed.folder() / L"files");
    aw::update::Sha256 hash;
    {
        aw::UniqueHandle file(
            ::CreateFileW(scratch.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        std::vector<unsigned char> block(1048576);
        for (std::uint64_t written = 0; written < size;) {
            const auto count = static_cast<DWORD>(std::min<std::uint64_t>(block.size(), size - written));
            fill(block.data(), count);
            hash.add(block.data(), count);
            DWORD done = 0;
            if (!file || !::WriteFile(file.get(), block.data(), count, &done, nullptr) || done != count) {
                std::fprintf(stderr, "cannot write the served file\n");
                std::exit(1);
            }
            written += count;
        }
    }
    ManifestFile entry;
    entry.size = size;
    entry.sha256 = hash.finish();
    entry.sha256Hex = aw::update::encodeHex(entry.sha256.data(), entry.sha256.size());
    std::filesystem::rename(scratch, feed.folder() / L"files" / entry.sha256Hex);
    return entry;
}

// Fills blocks (multiples of 8 bytes) with the generator's words.
auto randomFill(std::mt19937_64& random)
{
    return [&random](unsigned char* bytes, DWORD count) {
        for (DWORD i = 0; i + 8 <= count; i += 8) {
            const std::uint64_t word = random();
            std::memcpy(bytes + i, &word, 8);
        }
    };
}

std::wstring remoteName(const ManifestFile& file)
{
    return L"files/" + std::wstring(file.sha256Hex.begin(), file.sha256Hex.end());
}

// The floor of a transfer: request, status, and reads into one buffer that
// nothing looks at.
std::uint64_t bareRead(const FeedSession& session, const ManifestFile& file, unsigned char* buffer)
{
    aw::UniqueWinHttpHandle request = aw::update::openFeedRequest(session, remoteName(file));
    if (aw::update::sendFeedRequest(request.get(), 0) != 200) {
        std::fprintf(stderr, "the feed did not serve the file\n");
        std::exit(1);
    }
    std::uint64_t total = 0;
    DWORD read = 0;
    while (aw::update::winHttp().readData(request.get(), buffer, kReadBytes, &read) && read > 0) {
        total += read;
    }
    return total;
}

// The same transfer written to a new file, flushed when asked, with nothing else.
void bareReadToDisk(const FeedSession& session, const ManifestFile& file, unsigned char* buffer,
                    const std::wstring& path, bool flush = true)
{
    aw::UniqueWinHttpHandle request = aw::update::openFeedRequest(session, remoteName(file));
    aw::update::sendFeedRequest(request.get(), 0);
    aw::UniqueHandle out(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD read = 0;
    while (aw::update::winHttp().readData(request.get(), buffer, kReadBytes, &read) && read > 0) {
        DWORD written = 0;
        ::WriteFile(out.get(), buffer, read, &written, nullptr);
    }
    if (flush) {
        ::FlushFileBuffers(out.get());
    }
}

void download(const FeedSession& session, const std::wstring& staging, const ManifestFile& file,
              aw::update::UpdateController& controller)
{
    const std::atomic<bool> idle{false};
    try {
        aw::update::downloadFile(
            session, staging, file, idle,
            [&controller, base = std::uint64_t{0}](std::uint64_t bytes) { controller.setBytesDone(base + bytes); });
    } catch (const aw::update::Failure& failure) {
        aw::publisher::printErrorLine(L"downloadFile failed: " + aw::failureText(failure));
        std::exit(1);
    }
}

std::uint64_t workingSet()
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof(counters));
    return counters.WorkingSetSize;
}

std::vector<double> roundRatios(const std::vector<double>& numerator, const std::vector<double>& denominator)
{
    std::vector<double> ratios;
    for (std::size_t i = 0; i < numerator.size(); ++i) {
        ratios.push_back(numerator[i] / denominator[i]);
    }
    return ratios;
}

void printRounds(const std::vector<double>& engineMs, const std::vector<double>& floorMs)
{
    std::printf("  (each round, engine / floor:");
    for (std::size_t i = 0; i < engineMs.size(); ++i) {
        std::printf(" %.0f/%.0f", engineMs[i], floorMs[i]);
    }
    std::printf(" ms)\n");
}

// Memory first, while nothing else has grown the process: four transfers at
// once stage 2 GiB, four files of 512 MiB, as the install job runs them.
void stagingMemory(const aw::test::ServedFeed& feed, const FeedSession& session, const std::wstring& root)
{
    // Zeros but for a marker at the start of every MiB and a file number;
    // the bytes do not matter, the size does.
    std::vector<ManifestFile> files;
    for (unsigned char n = 0; n < 4; ++n) {
        std::uint32_t block = 0;
        files.push_back(publishFile(feed, 512ull << 20, [&](unsigned char* bytes, DWORD count) {
            std::fill(bytes, bytes + count, n);
            bytes[0] = static_cast<unsigned char>(block++);
        }));
    }
    std::vector<aw::update::BatchDownload> items;
    for (std::size_t n = 0; n < files.size(); ++n) {
        items.push_back({aw::update::partPath(root, n, true), &files[n], nullptr});
    }
    aw::update::UpdateController controller;

    const std::uint64_t idle = workingSet();
    std::atomic<bool> done{false};
    std::uint64_t highest = idle;
    std::thread sampler([&] {
        while (!done.load()) {
            highest = std::max(highest, workingSet());
            ::Sleep(5);
        }
    });
    const double start = nowMs();
    try {
        const std::atomic<bool> notCancelled{false};
        aw::update::downloadFiles(session, items, notCancelled, [&controller](std::uint64_t bytes, std::uint64_t) {
            controller.setBytesDone(bytes);
        });
    } catch (const aw::update::Failure& failure) {
        aw::publisher::printErrorLine(L"downloadFiles failed: " + aw::failureText(failure));
        std::exit(1);
    }
    const double elapsed = nowMs() - start;
    done = true;
    sampler.join();
    highest = std::max(highest, workingSet());
    for (std::size_t n = 0; n < files.size(); ++n) {
        std::filesystem::remove(items[n].stagingPath);
        std::filesystem::remove(feed.folder() / L"files" / files[n].sha256Hex);
    }

    std::printf("Working set while four transfers stage 2 GiB (%.1f s, verification included)\n", elapsed / 1000);
    std::printf("  %-26s %9.1f MB\n", "idle process", idle / 1048576.0);
    std::printf("  %-26s %9.1f MB\n", "highest while staging", highest / 1048576.0);
    std::printf("  growth %.1f MB (target at most 64 MB)\n", (highest - idle) / 1048576.0);
}

void largeFile(const aw::test::ServedFeed& feed, const FeedSession& session, const std::wstring& root)
{
    std::mt19937_64 random(20261214);
    const ManifestFile file = publishFile(feed, 512ull << 20, randomFill(random));
    const std::wstring staging = aw::update::partPath(root, 0, true);
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kReadBytes);
    aw::update::UpdateController controller;

    // Both read the same staged bytes: the floor's hash pass reads what the
    // engine wrote in the round before, which is cached alike.
    download(session, staging, file, controller);
    const auto times = measureRounds({
                                         [&] {
                                             const double start = nowMs();
                                             if (bareRead(session, file, buffer.get()) != file.size) {
                                                 std::fprintf(stderr, "the bare read loop got another size\n");
                                                 std::exit(1);
                                             }
                                             // The floor of the verification: one pass of CNG over the staged bytes.
                                             aw::bench::BareHashLoop().digest(staging);
                                             return nowMs() - start;
                                         },
                                         [&] {
                                             std::filesystem::remove(staging);
                                             const double start = nowMs();
                                             download(session, staging, file, controller);
                                             return nowMs() - start;
                                         },
                                     },
                                     kRounds);
    std::filesystem::remove(staging);
    const std::vector<double>& floorMs = times[0];
    const std::vector<double>& engineMs = times[1];
    const std::vector<double> ratios = roundRatios(floorMs, engineMs);

    const double mb = static_cast<double>(file.size) / 1e6;
    std::printf("One file of 512 MiB, median of %d\n", kRounds);
    std::printf("  %-34s %9.1f ms  %6.1f MB/s\n", "downloadFile, verified", median(engineMs),
                mb / median(engineMs) * 1000);
    std::printf("  %-34s %9.1f ms  %6.1f MB/s\n", "bare read loop + bare hash (floor)", median(floorMs),
                mb / median(floorMs) * 1000);
    printRounds(engineMs, floorMs);
    std::printf("  ratio floor / downloadFile %5.3f, median of the rounds' ratios (target at least 0.90)\n",
                median(ratios));
}

void manySmallFiles(const aw::test::ServedFeed& feed, const FeedSession& session, const std::wstring& root)
{
    constexpr int kFiles = 1000;
    std::mt19937_64 random(7);
    std::vector<ManifestFile> files;
    for (int i = 0; i < kFiles; ++i) {
        files.push_back(publishFile(feed, 16384, randomFill(random)));
    }
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kReadBytes);
    aw::update::UpdateController controller;
    const auto clearParts = [&] {
        for (int i = 0; i < kFiles; ++i) {
            std::filesystem::remove(aw::update::partPath(root, static_cast<std::uint64_t>(i), false));
        }
    };

    const std::wstring bareFolder = root + L"\\bare";
    std::filesystem::create_directories(bareFolder);
    const auto times = measureRounds(
        {
            [&] {
                const double start = nowMs();
                for (const ManifestFile& file : files) {
                    bareRead(session, file, buffer.get());
                }
                return nowMs() - start;
            },
            [&] {
                clearParts();
                const double start = nowMs();
                for (int i = 0; i < kFiles; ++i) {
                    download(session, aw::update::partPath(root, static_cast<std::uint64_t>(i), true), files[i],
                             controller);
                }
                return nowMs() - start;
            },
            // Not the target's floor: what the same transfers cost once each
            // file is also written and flushed to the disk, as a staged file
            // must be before an install can rely on it.
            [&] {
                const double start = nowMs();
                for (std::size_t i = 0; i < files.size(); ++i) {
                    bareReadToDisk(session, files[i], buffer.get(), bareFolder + L"\\" + std::to_wstring(i));
                }
                return nowMs() - start;
            },
            // The floor of the install job's downloads: one connection, each
            // file written, none flushed.
            [&] {
                const double start = nowMs();
                for (std::size_t i = 0; i < files.size(); ++i) {
                    bareReadToDisk(session, files[i], buffer.get(), bareFolder + L"\\" + std::to_wstring(i), false);
                }
                return nowMs() - start;
            },
            // What the install job runs: the batch, four transfers at once, with
            // the record of verified files.
            [&] {
                clearParts();
                std::vector<aw::update::BatchDownload> items;
                aw::update::VerifiedFiles verified(root, aw::update::VerifiedRecordUse::Read);
                for (int i = 0; i < kFiles; ++i) {
                    items.push_back(
                        {aw::update::partPath(root, static_cast<std::uint64_t>(i), true), &files[i], &verified});
                }
                const std::atomic<bool> idle{false};
                const double start = nowMs();
                try {
                    aw::update::downloadFiles(session, items, idle, [&controller](std::uint64_t bytes, std::uint64_t) {
                        controller.setBytesDone(bytes);
                    });
                } catch (const aw::update::Failure& failure) {
                    aw::publisher::printErrorLine(L"downloadFiles failed: " + aw::failureText(failure));
                    std::exit(1);
                }
                return nowMs() - start;
            },
        },
        kRounds);
    clearParts();
    std::filesystem::remove_all(bareFolder);
    const std::vector<double>& floorMs = times[0];
    const std::vector<double>& engineMs = times[1];
    const std::vector<double>& diskMs = times[2];
    const std::vector<double>& unflushedMs = times[3];
    const std::vector<double>& batchMs = times[4];

    std::printf("1000 files of 16 KiB through one session, median of %d\n", kRounds);
    std::printf("  %-40s %9.1f files/s\n", "downloadFile, verified", kFiles / median(engineMs) * 1000);
    std::printf("  %-40s %9.1f files/s\n", "bare keep-alive loop (floor)", kFiles / median(floorMs) * 1000);
    std::printf("  %-40s %9.1f files/s\n", "bare loop, each file written and flushed", kFiles / median(diskMs) * 1000);
    printRounds(engineMs, floorMs);
    std::printf("  ratio downloadFile / floor (files per second) %5.3f, median of the rounds' ratios (target at "
                "least 0.80)\n",
                median(roundRatios(floorMs, engineMs)));
    std::printf("  ratio downloadFile / bare loop with flushed files %5.3f\n", median(roundRatios(diskMs, engineMs)));
    std::printf("  %-40s %9.1f files/s\n", "install job's batch, 4 transfers", kFiles / median(batchMs) * 1000);
    std::printf("  %-40s %9.1f files/s\n", "bare loop, files written, not flushed",
                kFiles / median(unflushedMs) * 1000);
    printRounds(batchMs, unflushedMs);
    std::printf("  ratio batch / bare loop without flushes (files per second) %5.3f, median of the rounds' ratios "
                "(target at least 1.0)\n",
                median(roundRatios(unflushedMs, batchMs)));
    for (const ManifestFile& file : files) {
        std::filesystem::remove(feed.folder() / L"files" / file.sha256Hex);
    }
}

}  // namespace

// With arguments, only the named parts run: memory, large, small.
int main(int argc, char** argv)
{
    const auto wanted = [&](std::string_view part) {
        return argc < 2 || std::find(argv + 1, argv + argc, part) != argv + argc;
    };
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    const std::wstring root = std::wstring(temp) + L"aw-download-bench";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);

    try {
        aw::test::ServedFeed feed;
        // Only manifests need the key; downloads are judged by their digests.
        const FeedSession session =
            aw::update::openFeedSession(aw::update::FeedConfig{feed.url(), std::string(144, '0')});
        if (wanted("memory")) {
            stagingMemory(feed, session, root);
        }
        if (wanted("large")) {
            largeFile(feed, session, root);
        }
        if (wanted("small")) {
            manySmallFiles(feed, session, root);
        }
    } catch (const aw::update::Failure& failure) {
        aw::publisher::printErrorLine(aw::failureText(failure));
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::filesystem::remove_all(root);
    return 0;
}
