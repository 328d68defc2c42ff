// Planning chunk builds against indexes a hostile feed wrote, served by
// nginx: keys chosen to collide, indexes as large as the budget allows,
// builds that would take a range per chunk, and a lack of memory at any
// point. None of them may cost more than a whole download of each file,
// hold the planner deaf to a cancel, or fail the job.
#include "common/unique_resource.h"
#include "update/core/failure.h"
#include "update/feed/chunk_reuse.h"
#include "update/feed/download.h"
#include "update/feed/https_transport.h"
#include "update/manifest/chunk_store.h"
#include "update/manifest/file_chunks.h"
#include "update/manifest/file_hash.h"

#include "support/engine_test_helpers.h"
#include "support/feed_server.h"
#include "support/support_log_files.h"
#include "support/test_releases.h"
#include "support/test_stores.h"
#include "support/test_text.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

// Allocations of at least kWatchedBytes are counted while `left` is not
// negative, and the one that finds it at zero fails: a lack of memory at
// one chosen point of the planner, on whichever thread gets there.
constexpr std::size_t kWatchedBytes = 1024;
std::atomic<long> left{-1};

}  // namespace

void* operator new(std::size_t size)
{
    if (size >= kWatchedBytes && left.load(std::memory_order_relaxed) >= 0 && left.fetch_sub(1) == 0) {
        throw std::bad_alloc();
    }
    if (void* const memory = ::HeapAlloc(::GetProcessHeap(), 0, size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept
{
    ::HeapFree(::GetProcessHeap(), 0, memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    ::HeapFree(::GetProcessHeap(), 0, memory);
}

namespace aw::update {
namespace {

using aw::test::manifestEntry;
using aw::test::packBytes;
using aw::test::readFile;
using aw::test::ServedFeed;
using aw::test::sha256Hex;
using aw::test::TempDir;
using aw::test::writeFile;

const std::atomic<bool> idle{false};

// The file downloaded into `staging` from nothing, built from `build` where
// there is one.
void downloadAfresh(const FeedSession& session, const std::filesystem::path& staging, const ManifestFile& file,
                    const ChunkBuild* build)
{
    DownloadOptions options;
    options.build = build;
    options.useStores = true;
    std::filesystem::remove(staging);
    downloadFile(
        session, staging.wstring(), file, idle, [](std::uint64_t) {}, options);
}

// The lines of the support log in `folder` of event `event` that hold `with`.
std::size_t linesWith(const std::filesystem::path& folder, const std::string& event, const std::string& with)
{
    std::size_t count = 0;
    for (const std::string& line : aw::test::supportLogLines(folder)) {
        count += aw::test::eventOf(line) == event && line.find(with) != std::string::npos ? 1 : 0;
    }
    return count;
}
constexpr std::size_t kPack = 4u << 20;

// Parameters an index may choose: the smallest chunks a launcher accepts,
// so that an index of a file holds as many chunks as it can.
constexpr ChunkParameters kSmallest{kMinChunkLengthFloor, 2 * kMinChunkLengthFloor, kMaxChunkLengthCeiling};

FeedSession sessionFor(const std::wstring& url)
{
    return openFeedSession(FeedConfig{url, std::string(144, '0')});
}

std::string fakeSha(char tag, std::size_t i)
{
    return std::string(62, tag) + static_cast<char>('a' + i / 16) + static_cast<char>('a' + i % 16);
}

std::uint64_t splitmix(std::uint64_t& state)
{
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

enum class Digests { Random, Colliding };

// Indexes of `count` files of `fileSize` bytes each, whose chunks all have
// different lengths (2048, 2049, ... on through the files), so that no two
// chunks share a key. Colliding: every digest is the one that makes
// digest ^ (length * 0x9e3779b97f4a7c15), the key a launcher once hashed
// them by, the same for all.
std::vector<StoreIndex> distinctChunks(std::size_t count, std::uint64_t fileSize, Digests digests)
{
    std::vector<StoreIndex> indexes(count);
    std::uint32_t length = kSmallest.minLength;
    std::uint64_t state = 7;
    for (StoreIndex& index : indexes) {
        index.parameters = kSmallest;
        index.fileSize = fileSize;
        for (std::uint64_t remaining = fileSize; remaining > 0;) {
            const auto chunk = static_cast<std::uint32_t>(std::min<std::uint64_t>(remaining, length++));
            const std::uint64_t digest = digests == Digests::Colliding
                                             ? (std::uint64_t{chunk} * 0x9e3779b97f4a7c15ull) ^ 0x5ca1ab1e5ca1ab1eull
                                             : splitmix(state);
            StoredChunk entry{chunk, chunk, {}};
            std::memcpy(entry.digest.data(), &digest, sizeof digest);
            index.chunks.push_back(entry);
            remaining -= chunk;
        }
    }
    return indexes;
}

// Files the feed has indexes of but no bodies for, and an old file to scan:
// enough to plan, not to download.
struct IndexedFeed {
    ServedFeed feed;
    TempDir install;
    std::vector<ManifestFile> entries;
    std::vector<const ManifestFile*> files;
    std::vector<std::uint64_t> staged;
    std::vector<std::wstring> sources;

    IndexedFeed(const std::vector<StoreIndex>& indexes, char tag)
    {
        for (std::size_t i = 0; i < indexes.size(); ++i) {
            const std::string sha = fakeSha(tag, i);
            feed.put("files/" + sha + ".zidx", encodeStoreIndex(indexes[i]));
            entries.push_back(manifestEntry(indexes[i].fileSize, sha));
        }
        for (const ManifestFile& entry : entries) {
            files.push_back(&entry);
        }
        staged.assign(files.size(), 0);
        writeFile(install / "old.pak", packBytes(1u << 20, 3));
        sources.push_back((install / "old.pak").wstring());
    }

    std::vector<std::unique_ptr<ChunkBuild>> plan(const std::atomic<bool>& cancelFlag) const
    {
        return planChunkBuilds(sessionFor(feed.url()), files, staged, sources, cancelFlag);
    }
};

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Keys chosen to collide cost what random ones do. (Against a table keyed
// by digest ^ length * K these indexes took the planner many times longer.)
TEST(ChunkPlanHostile, KeysChosenToCollideCostWhatRandomOnesDo)
{
    constexpr std::size_t kFiles = 8;
    constexpr std::uint64_t kFileSize = std::uint64_t{256} << 20;
    double seconds[2] = {};
    std::size_t chunks = 0;
    for (const Digests digests : {Digests::Random, Digests::Colliding}) {
        const std::vector<StoreIndex> indexes = distinctChunks(kFiles, kFileSize, digests);
        chunks = 0;
        for (const StoreIndex& index : indexes) {
            chunks += index.chunks.size();
        }
        const IndexedFeed indexed(indexes, digests == Digests::Random ? 'r' : 'c');
        const auto started = std::chrono::steady_clock::now();
        const auto builds = indexed.plan(idle);
        seconds[static_cast<int>(digests)] = secondsSince(started);
        for (const auto& build : builds) {
            // None of these chunks is on disk: each from the feed, or a
            // copy of one the file holds before.
            ASSERT_TRUE(build);
            for (const ChunkPlace& place : build->places) {
                EXPECT_TRUE(place.source == ChunkPlace::kFromFeed || place.source == ChunkPlace::kFromStaging);
            }
        }
    }
    std::printf("plan of %zu indexes of %zu chunks in all: random %.3f s, colliding %.3f s\n", kFiles, chunks,
                seconds[0], seconds[1]);
    EXPECT_LT(seconds[1], 5 * seconds[0] + 2.0);
}

// A cancel ends a plan of indexes as large as a job may hold (3 million
// chunks) wherever it is: fetching, sorting, scanning or placing.
TEST(ChunkPlanHostile, ACancelEndsALargePlanWhereverItIs)
{
    const std::uint64_t fileSize = std::uint64_t{2} << 30;
    std::vector<StoreIndex> indexes(3);
    std::uint64_t state = 11;
    for (StoreIndex& index : indexes) {
        index.parameters = kSmallest;
        index.fileSize = fileSize;
        index.chunks.resize(fileSize / kSmallest.minLength);
        for (StoredChunk& chunk : index.chunks) {
            chunk.length = kSmallest.minLength;
            chunk.storedLength = kSmallest.minLength;
            const std::uint64_t digest = splitmix(state);
            std::memcpy(chunk.digest.data(), &digest, sizeof digest);
        }
    }
    ASSERT_LE(indexes.size() * indexes[0].chunks.size(), kMaxPlannedChunks);
    const IndexedFeed indexed(indexes, 'x');
    indexes.clear();

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(indexed.plan(idle).size(), 3u);
    const double whole = secondsSince(started);
    std::printf("uncancelled plan: %.3f s\n", whole);
    for (const double fraction : {0.2, 0.5, 0.8}) {
        std::atomic<bool> cancel{false};
        std::atomic<bool> ended{false};
        std::chrono::steady_clock::time_point cancelledAt{};
        double afterCancel = -1;
        {
            std::thread canceller([&] {
                const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(whole * fraction);
                while (!ended.load() && std::chrono::steady_clock::now() < until) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                cancelledAt = std::chrono::steady_clock::now();
                cancel.store(true);
            });
            bool interrupted = false;
            try {
                indexed.plan(cancel);
            } catch (const Interrupted&) {
                interrupted = true;
            }
            ended.store(true);
            canceller.join();
            if (interrupted) {
                afterCancel = secondsSince(cancelledAt);
            }
        }
        // A plan that ended before the cancel came has nothing to show.
        if (afterCancel >= 0) {
            std::printf("cancelled at %.0f %%: ended %.3f s after the cancel\n", fraction * 100, afterCancel);
            EXPECT_LT(afterCancel, 5.0) << fraction;
        }
    }
}

// Honest indexes of six files, more in all than the budget: the indexes
// fetched first are kept, those beyond it dropped, and every file still
// comes right.
TEST(ChunkPlanHostile, IndexesBeyondTheBudgetAreDroppedAndTheirFilesComeWhole)
{
    const std::string old = packBytes(kPack, 51);
    ServedFeed feed;
    std::vector<std::string> nexts;
    std::vector<ManifestFile> entries;
    std::size_t fewest = SIZE_MAX;
    std::size_t most = 0;
    for (std::size_t i = 0; i < 6; ++i) {
        std::string next = old;
        next.replace(200000 + i * 500000, 4096, packBytes(4096, 52 + i));
        const std::size_t chunks = aw::test::storeOf(next).index.chunks.size();
        fewest = std::min(fewest, chunks);
        most = std::max(most, chunks);
        aw::test::putWithStore(feed, next);
        entries.push_back(manifestEntry(next));
        nexts.push_back(std::move(next));
    }
    // Room for any two indexes, never for three.
    const std::size_t budget = 2 * most;
    ASSERT_GT(3 * fewest, budget);

    TempDir install;
    writeFile(install / "old.pak", old);
    std::vector<const ManifestFile*> files;
    for (const ManifestFile& entry : entries) {
        files.push_back(&entry);
    }
    const FeedSession session = sessionFor(feed.url());
    const std::filesystem::path log = aw::test::freshSupportLogFolder("chunk-plan-over-budget");
    std::vector<std::unique_ptr<ChunkBuild>> builds;
    {
        const aw::SupportLogSession logging(aw::test::supportLogOptions(log, aw::LogWriting::Queued));
        builds = planChunkBuilds(session, files, std::vector<std::uint64_t>(files.size(), 0),
                                 {(install / "old.pak").wstring()}, idle, budget);
    }
    EXPECT_EQ(linesWith(log, "chunks.index.unused", "why=over-budget"), 4u);
    std::size_t built = 0;
    std::size_t planned = 0;
    for (std::size_t i = 0; i < builds.size(); ++i) {
        if (builds[i]) {
            ++built;
            planned += builds[i]->index.chunks.size();
        }
        DownloadOptions options;
        options.build = builds[i].get();
        options.useStores = true;
        const auto staging = install / ("new" + std::to_string(i) + ".part");
        downloadFile(
            session, staging.wstring(), entries[i], idle, [](std::uint64_t) {}, options);
        EXPECT_EQ(readFile(staging), nexts[i]) << i;
    }
    EXPECT_EQ(built, 2u);
    EXPECT_LE(planned, budget);
}

// An index that makes a build alternate between the old file and the feed
// chunk by chunk: the build asks for no more ranges than the file is
// worth, fetching the cheapest held chunks between them too.
TEST(ChunkPlanHostile, ABuildOfMoreRangesThanTheFileIsWorthJoinsThem)
{
    const std::string old = packBytes(kPack, 71);
    TempDir install;
    writeFile(install / "old.pak", old);
    const StoreIndex honest = aw::test::storeOf(old).index;
    ASSERT_GT(honest.chunks.size(), 4 * kMinFeedRangesPerFile);
    const std::size_t sparse = honest.chunks.size() / kMinFeedRangesPerFile + 1;
    const std::string sha = sha256Hex(old);
    for (const std::size_t every : {std::size_t{2}, std::size_t{4}, sparse}) {
        StoreIndex index = honest;
        std::size_t spoiled = 0;
        for (std::size_t i = 0; i < index.chunks.size(); i += every) {
            index.chunks[i].digest[0] ^= 1;
            ++spoiled;
        }
        ServedFeed feed;
        feed.put("files/" + sha + ".zidx", encodeStoreIndex(index));
        const ManifestFile file = manifestEntry(old);
        const auto builds =
            planChunkBuilds(sessionFor(feed.url()), {&file}, {0}, {(install / "old.pak").wstring()}, idle);
        ASSERT_TRUE(builds[0]) << every;
        std::size_t runs = 0;
        std::size_t fetched = 0;
        bool inRun = false;
        for (const ChunkPlace& place : builds[0]->places) {
            const bool fromFeed = place.source == ChunkPlace::kFromFeed;
            runs += fromFeed && !inRun ? 1 : 0;
            fetched += fromFeed ? 1 : 0;
            inRun = fromFeed;
        }
        EXPECT_EQ(runs, std::min<std::uint64_t>(spoiled, maxFeedRanges(old.size()))) << every;
        EXPECT_GE(fetched, spoiled) << every;
    }
}

// Which held runs a build fetches as well, to stay within its ranges: the
// cheapest between two fetched runs, never one at either end.
// Each chunk's first of the same length and digest in the file, whatever
// the digests (equal ones side by side, or one repeated everywhere).
TEST(ChunkPlanHostile, EachChunkKnowsItsFirstCopyInTheFile)
{
    const auto indexOf = [](const std::string& keys) {
        StoreIndex index;
        for (const char key : keys) {
            StoredChunk chunk{static_cast<std::uint32_t>(key == 'z' ? 9 : 5), 1, {}};
            chunk.digest.fill(static_cast<unsigned char>(key));
            index.chunks.push_back(chunk);
        }
        return index;
    };
    const struct {
        std::string keys;
        std::vector<std::size_t> first;
    } cases[] = {
        {"abacba", {0, 1, 0, 3, 1, 0}},
        {"aaaa", {0, 0, 0, 0}},
        {"abcd", {0, 1, 2, 3}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(firstOccurrences(indexOf(c.keys)), c.first) << c.keys;
    }
}

TEST(ChunkPlanHostile, TheCheapestHeldRunsAreJoined)
{
    StoreIndex index;
    index.fileSize = 1;  // the floor of ranges: kMinFeedRangesPerFile
    std::vector<bool> held;
    // Held run k (of one chunk), then a fetched chunk, for k = 0 to the
    // floor + 1, then a last held run: two fetched runs too many. The held
    // runs 3 and 9 cost 1 and 2 stored bytes, every other 100.
    const std::size_t fetchedRuns = kMinFeedRangesPerFile + 2;
    for (std::size_t k = 0; k < fetchedRuns; ++k) {
        index.chunks.push_back(StoredChunk{1, k == 3 ? 1u : k == 9 ? 2u : 100u, {}});
        held.push_back(true);
        index.chunks.push_back(StoredChunk{1, 7, {}});
        held.push_back(false);
    }
    index.chunks.push_back(StoredChunk{1, 1, {}});
    held.push_back(true);
    const std::vector<bool> fetch = chunksToFetch(index, held);
    std::uint64_t runs = 0;
    for (std::size_t i = 0; i < fetch.size(); ++i) {
        runs += fetch[i] && (i == 0 || !fetch[i - 1]) ? 1 : 0;
        if (!held[i]) {
            EXPECT_TRUE(fetch[i]) << i;
        } else {
            // Held run k is chunk 2k; the last one, cheap as it is, joins nothing.
            EXPECT_EQ(fetch[i], i == 2 * 3 || i == 2 * 9) << i;
        }
    }
    EXPECT_EQ(runs, kMinFeedRangesPerFile);
}

// A lack of memory at each large allocation of a plan in turn: every file
// comes whole or is built right, and nothing but the plan's result
// leaves the planner.
TEST(ChunkPlanHostile, ALackOfMemoryAnywhereInPlanningMeansWholeFiles)
{
    const std::string old = packBytes(kPack, 81);
    std::string next = old;
    next.replace(1500000, 4096, packBytes(4096, 82));
    const std::string sha = sha256Hex(next);
    ServedFeed feed;
    TempDir install;
    writeFile(install / "old.pak", old);
    aw::test::putWithStore(feed, next);
    const ManifestFile file = manifestEntry(next);
    const FeedSession session = sessionFor(feed.url());

    std::size_t whole = 0;
    for (long failing = 0;; ++failing) {
        std::vector<std::unique_ptr<ChunkBuild>> builds;
        left.store(failing);
        try {
            builds = planChunkBuilds(session, {&file}, {0}, {(install / "old.pak").wstring()}, idle);
        } catch (...) {
            left.store(-1);
            ADD_FAILURE() << "allocation " << failing << " let an exception out of the plan";
            break;
        }
        const bool failed = left.exchange(-1) < 0;
        ASSERT_EQ(builds.size(), 1u);
        if (!builds[0]) {
            ++whole;
        }
        const auto staging = install / "new.part";
        downloadAfresh(session, staging, file, builds[0].get());
        EXPECT_EQ(readFile(staging), next) << failing;
        if (!failed) {
            // No allocation failed: the plan went through, and built it.
            EXPECT_TRUE(builds[0]);
            std::printf("%ld large allocations in a plan; %zu of their failures left the file whole\n", failing, whole);
            break;
        }
    }
    EXPECT_GT(whole, 0u);
}

}  // namespace
}  // namespace aw::update
