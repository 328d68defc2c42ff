// fileMatches on a 1 GiB file against a bare CNG SHA-256 loop over the same
// bytes with the same 1 MiB buffer and the same reads, in the same run. The
// ratio is the bare loop's time over fileMatches' time: 1.00 means the
// engine's checks and owners cost nothing; the target is at least 0.95.
#include "bare_hash.h"
#include "bench_timing.h"
#include "common/unique_resource.h"
#include "update/manifest/file_hash.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using aw::bench::median;
using aw::bench::nowMs;

constexpr std::uint64_t kFileBytes = 1ull << 30;
constexpr int kRounds = 5;

bool writeTestFile(const std::wstring& path)
{
    aw::UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!file) {
        return false;
    }
    std::mt19937_64 random(20261214);
    std::vector<std::uint64_t> block(aw::update::kHashBufferBytes / sizeof(std::uint64_t));
    for (std::uint64_t written = 0; written < kFileBytes; written += aw::update::kHashBufferBytes) {
        for (auto& word : block) {
            word = random();
        }
        DWORD done = 0;
        if (!::WriteFile(file.get(), block.data(), static_cast<DWORD>(aw::update::kHashBufferBytes), &done, nullptr)) {
            return false;
        }
    }
    return true;
}

// The floor: what hashing the file costs with nothing around it; like
// fileMatches, it opens its provider and buffer for the one file.
std::array<unsigned char, 32> bareCngLoop(const std::wstring& path)
{
    return aw::bench::BareHashLoop().digest(path);
}

}  // namespace

int main()
{
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    const std::wstring path = std::wstring(temp) + L"aw-file-hash-bench.bin";
    if (!writeTestFile(path)) {
        std::fprintf(stderr, "cannot write the 1 GiB test file\n");
        return 1;
    }

    aw::update::ManifestFile entry;
    entry.size = kFileBytes;
    entry.sha256 = bareCngLoop(path);  // also brings the file into the cache for both
    const std::atomic<bool> idle{false};

    std::vector<double> bare;
    std::vector<double> engine;
    bool matched = true;
    const auto timeBare = [&] {
        const double start = nowMs();
        matched = bareCngLoop(path) == entry.sha256 && matched;
        bare.push_back(nowMs() - start);
    };
    const auto timeEngine = [&] {
        const double start = nowMs();
        matched = aw::update::fileMatches(path, entry, idle) && matched;
        engine.push_back(nowMs() - start);
    };
    // Alternating which goes first spreads any drift of the machine evenly.
    for (int round = 0; round < kRounds; ++round) {
        if (round % 2 == 0) {
            timeBare();
            timeEngine();
        } else {
            timeEngine();
            timeBare();
        }
    }
    ::DeleteFileW(path.c_str());
    if (!matched) {
        std::fprintf(stderr, "the digests disagree\n");
        return 1;
    }
    const double mebibytes = static_cast<double>(kFileBytes) / 1048576.0;
    const double bareMs = median(bare);
    const double engineMs = median(engine);
    std::printf("SHA-256 of 1 GiB in 1 MiB reads, median of %d\n", kRounds);
    std::printf("  %-22s %8.0f ms   %6.1f MiB/s\n", "fileMatches", engineMs, mebibytes * 1000.0 / engineMs);
    std::printf("  %-22s %8.0f ms   %6.1f MiB/s\n", "bare CNG loop (floor)", bareMs, mebibytes * 1000.0 / bareMs);
    std::printf("  (each round, fileMatches / floor:");
    for (int round = 0; round < kRounds; ++round) {
        std::printf(" %.0f/%.0f", engine[static_cast<std::size_t>(round)], bare[static_cast<std::size_t>(round)]);
    }
    std::printf(" ms)\n");
    // Each round's two runs are neighbours in time, so their ratio is the
    // figure least moved by other work on the machine.
    std::vector<double> ratios;
    for (int round = 0; round < kRounds; ++round) {
        ratios.push_back(bare[static_cast<std::size_t>(round)] / engine[static_cast<std::size_t>(round)]);
    }
    std::printf("  ratio floor / fileMatches %5.3f, median of the rounds' ratios (target at least 0.95)\n",
                median(ratios));
    return 0;
}
