// The content-defined cutter against a bare SHA-256 pass over the same
// bytes, in the same run, on pseudo-random data:
//   - nextChunkLength alone over 256 MiB in memory: what the gear hash
//     costs next to the digest every byte pays anyway;
//   - cutting and a digest per chunk over the same 256 MiB in memory, as
//     chunkOpenFile does (one reusable hash object): ratio floor / cut;
//   - chunkOpenFile over a 512 MiB file against hashOpenFile over the same
//     file, both through an open handle in 1 MiB reads: ratio hash / chunk.
// The floor is one CNG hash object fed the buffer in 1 MiB steps.
#include "bench_timing.h"
#include "common/unique_cng.h"
#include "common/unique_resource.h"
#include "update/manifest/chunk_index.h"
#include "update/manifest/cng_library.h"
#include "update/manifest/file_chunks.h"
#include "update/manifest/file_hash.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using aw::bench::median;
using aw::bench::nowMs;
using aw::update::kDefaultChunking;
using aw::update::kHashBufferBytes;

constexpr std::size_t kMemoryBytes = 256u << 20;
constexpr std::uint64_t kFileBytes = 512ull << 20;
constexpr int kRounds = 5;

std::unique_ptr<unsigned char[]> randomBuffer(std::size_t size, std::uint64_t seed)
{
    auto buffer = std::make_unique_for_overwrite<unsigned char[]>(size);
    std::mt19937_64 random(seed);
    for (std::size_t i = 0; i < size; i += sizeof(std::uint64_t)) {
        const std::uint64_t word = random();
        std::copy_n(reinterpret_cast<const unsigned char*>(&word), sizeof(word), buffer.get() + i);
    }
    return buffer;
}

bool writeFile(const std::wstring& path, const unsigned char* bytes, std::size_t size, std::uint64_t total)
{
    aw::UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!file) {
        return false;
    }
    // The memory's bytes twice over: the cutter sees the same kind of data
    // in both parts, and writing stays quick.
    for (std::uint64_t written = 0; written < total; written += size) {
        DWORD done = 0;
        for (std::size_t at = 0; at < size; at += kHashBufferBytes) {
            if (!::WriteFile(file.get(), bytes + at, static_cast<DWORD>(kHashBufferBytes), &done, nullptr)) {
                return false;
            }
        }
    }
    return true;
}

// The floor: one hash object, nothing around it.
std::array<unsigned char, 32> bareDigest(const unsigned char* bytes, std::size_t size)
{
    const aw::CngFunctions& cng = aw::update::cng();
    aw::UniqueCngProvider provider;
    aw::UniqueCngHash hash;
    cng.openAlgorithmProvider(provider.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    cng.createHash(provider.get(), hash.put(), nullptr, 0, nullptr, 0, 0);
    for (std::size_t at = 0; at < size; at += kHashBufferBytes) {
        cng.hashData(hash.get(), const_cast<PUCHAR>(bytes + at),
                     static_cast<ULONG>(std::min(kHashBufferBytes, size - at)), 0);
    }
    std::array<unsigned char, 32> digest{};
    cng.finishHash(hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0);
    return digest;
}

std::size_t cutOnly(const unsigned char* bytes, std::size_t size)
{
    std::size_t chunks = 0;
    for (std::size_t at = 0; at < size; ++chunks) {
        at += aw::update::nextChunkLength(bytes + at, size - at, kDefaultChunking);
    }
    return chunks;
}

std::size_t cutAndDigest(const unsigned char* bytes, std::size_t size, unsigned char& mix)
{
    aw::update::Sha256 hash(true);
    std::size_t chunks = 0;
    for (std::size_t at = 0; at < size; ++chunks) {
        const std::size_t length = aw::update::nextChunkLength(bytes + at, size - at, kDefaultChunking);
        hash.add(bytes + at, length);
        mix ^= hash.finish()[0];
        at += length;
    }
    return chunks;
}

aw::UniqueHandle openToRead(const std::wstring& path)
{
    return aw::UniqueHandle(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

struct Pair {
    std::vector<double> measured;
    std::vector<double> floor;
};

// Alternating which goes first spreads any drift of the machine evenly.
Pair timeRounds(const std::function<void()>& measured, const std::function<void()>& floor)
{
    Pair pair;
    const auto time = [](const std::function<void()>& action, std::vector<double>& into) {
        const double start = nowMs();
        action();
        into.push_back(nowMs() - start);
    };
    for (int round = 0; round < kRounds; ++round) {
        if (round % 2 == 0) {
            time(measured, pair.measured);
            time(floor, pair.floor);
        } else {
            time(floor, pair.floor);
            time(measured, pair.measured);
        }
    }
    return pair;
}

// Each round's two runs are neighbours in time, so their ratio is the
// figure least moved by other work on the machine.
void report(const char* measuredName, const char* floorName, const Pair& pair, double bytes)
{
    const double megabytes = bytes / 1e6;
    const double measuredMs = median(pair.measured);
    const double floorMs = median(pair.floor);
    std::vector<double> ratios;
    for (int round = 0; round < kRounds; ++round) {
        ratios.push_back(pair.floor[static_cast<std::size_t>(round)] / pair.measured[static_cast<std::size_t>(round)]);
    }
    std::printf("  %-34s %8.0f ms   %7.1f MB/s\n", measuredName, measuredMs, megabytes * 1000.0 / measuredMs);
    std::printf("  %-34s %8.0f ms   %7.1f MB/s\n", floorName, floorMs, megabytes * 1000.0 / floorMs);
    std::printf("  ratio %s / %s %5.3f, median of the rounds' ratios\n", floorName, measuredName, median(ratios));
}

}  // namespace

int main()
{
    const auto memory = randomBuffer(kMemoryBytes, 20270103);
    std::array<unsigned char, 32> sink{};
    unsigned char mix = 0;
    std::size_t chunks = 0;

    std::printf("Chunking %u/%u/%u KiB over pseudo-random data, median of %d rounds\n",
                kDefaultChunking.minLength / 1024, kDefaultChunking.averageLength / 1024,
                kDefaultChunking.maxLength / 1024, kRounds);

    std::printf("256 MiB in memory, cutting alone:\n");
    const Pair cut = timeRounds([&] { chunks = cutOnly(memory.get(), kMemoryBytes); },
                                [&] { sink = bareDigest(memory.get(), kMemoryBytes); });
    report("nextChunkLength", "bare SHA-256", cut, static_cast<double>(kMemoryBytes));
    std::printf("  %zu chunks, %.0f bytes on average\n", chunks,
                static_cast<double>(kMemoryBytes) / static_cast<double>(chunks));

    std::printf("256 MiB in memory, cut and a digest per chunk:\n");
    const Pair digest = timeRounds([&] { chunks = cutAndDigest(memory.get(), kMemoryBytes, mix); },
                                   [&] { sink = bareDigest(memory.get(), kMemoryBytes); });
    report("cut + per-chunk SHA-256", "bare SHA-256", digest, static_cast<double>(kMemoryBytes));

    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    const std::wstring path = std::wstring(temp) + L"aw-chunk-bench.bin";
    if (!writeFile(path, memory.get(), kMemoryBytes, kFileBytes)) {
        std::fprintf(stderr, "cannot write the 512 MiB test file\n");
        return 1;
    }
    const std::atomic<bool> idle{false};
    std::uint64_t chunked = 0;
    bool failed = false;
    // Reading it once brings it into the cache for both.
    {
        const aw::UniqueHandle file = openToRead(path);
        sink = aw::update::hashOpenFile(file.get(), idle);
    }
    std::printf("512 MiB file, 1 MiB reads:\n");
    const Pair onDisk = timeRounds(
        [&] {
            const aw::UniqueHandle file = openToRead(path);
            chunked = 0;
            aw::update::chunkOpenFile(
                file.get(), kFileBytes, kDefaultChunking, idle,
                [&](std::uint64_t, std::uint32_t length, const std::array<unsigned char, 32>&) { chunked += length; });
            failed = failed || chunked != kFileBytes;
        },
        [&] {
            const aw::UniqueHandle file = openToRead(path);
            sink = aw::update::hashOpenFile(file.get(), idle);
        });
    ::DeleteFileW(path.c_str());
    if (failed) {
        std::fprintf(stderr, "chunkOpenFile did not cut the whole file\n");
        return 1;
    }
    report("chunkOpenFile", "hashOpenFile", onDisk, static_cast<double>(kFileBytes));
    std::printf("  (digests mixed: %02x %02x)\n", sink[0], mix);
    return 0;
}
