#include "update/feed/chunk_reuse.h"

#include "common/parallel_items.h"
#include "common/support_log.h"
#include "common/unique_winhttp.h"
#include "update/core/failure.h"
#include "update/feed/download_batch.h"
#include "update/feed/feed_config.h"
#include "update/feed/https_transport.h"
#include "update/manifest/file_chunks.h"
#include "update/manifest/file_hash.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace aw::update {

namespace {

// A chunk is known by its length and digest together.
struct ChunkKey {
    std::uint64_t digest = 0;
    std::uint32_t length = 0;
    std::uint8_t digestTail = 0;

    friend bool operator==(const ChunkKey&, const ChunkKey&) = default;
    friend auto operator<=>(const ChunkKey&, const ChunkKey&) = default;
};

static_assert(kStoreDigestBytes == sizeof(std::uint64_t) + 1);

ChunkKey keyOf(std::uint32_t length, const StoreDigest& digest)
{
    ChunkKey key;
    std::memcpy(&key.digest, digest.data(), sizeof key.digest);
    key.digestTail = digest[sizeof key.digest];
    key.length = length;
    return key;
}

// Every chunk some index names, and where the old files hold it. A sorted
// array searched by halves rather than a hash table: the keys are the
// feed's to choose, and a feed that chooses them to collide turns every
// insert and lookup of a table keyed by them into a walk of one chain (and
// a seed kept from the feed would only make that unlikely). Sorted, the
// cost is n log n whatever the index says, and the array holds 24 bytes a
// chunk, under half of what a table of nodes would.
struct FoundChunk {
    std::uint64_t digest = 0;
    std::uint32_t length = 0;
    std::uint32_t source = ChunkPlace::kFromFeed;
    std::uint64_t offset = 0;
    std::uint8_t digestTail = 0;

    ChunkKey key() const noexcept { return ChunkKey{digest, length, digestTail}; }
};

bool keyBefore(const FoundChunk& a, const FoundChunk& b) noexcept
{
    return a.key() < b.key();
}

// Sorted a slice at a time and then merged pairwise, with a cancel check
// between steps: one sort of millions of keys would not hear a cancel for
// most of a second on a slow machine.
void sortHearingCancel(std::vector<FoundChunk>& table, const std::atomic<bool>& cancelFlag)
{
    constexpr std::size_t kSlice = std::size_t{1} << 16;
    const auto begin = table.begin();
    const std::size_t count = table.size();
    for (std::size_t at = 0; at < count; at += kSlice) {
        throwIfCancelled(cancelFlag);
        std::sort(begin + static_cast<std::ptrdiff_t>(at),
                  begin + static_cast<std::ptrdiff_t>(std::min(count, at + kSlice)), keyBefore);
    }
    for (std::size_t width = kSlice; width < count; width *= 2) {
        for (std::size_t at = 0; at + width < count; at += 2 * width) {
            throwIfCancelled(cancelFlag);
            std::inplace_merge(begin + static_cast<std::ptrdiff_t>(at), begin + static_cast<std::ptrdiff_t>(at + width),
                               begin + static_cast<std::ptrdiff_t>(std::min(count, at + 2 * width)), keyBefore);
        }
    }
}

FoundChunk* findChunk(std::vector<FoundChunk>& table, const ChunkKey& key) noexcept
{
    const auto at = std::lower_bound(table.begin(), table.end(), key,
                                     [](const FoundChunk& entry, const ChunkKey& k) { return entry.key() < k; });
    return at != table.end() && at->key() == key ? &*at : nullptr;
}

// What the indexes of one job may hold together, in chunks, shared by the
// threads that fetch them: each takes what its index needs before reading
// it, and gives back what it did not use.
class ChunkBudget {
public:
    explicit ChunkBudget(std::size_t chunks) : left_(chunks) {}

    // Up to `wanted` chunks, fewer (or none) when less is left.
    std::size_t takeUpTo(std::size_t wanted) noexcept
    {
        std::size_t left = left_.load();
        std::size_t taken = 0;
        do {
            taken = std::min(left, wanted);
        } while (!left_.compare_exchange_weak(left, left - taken));
        return taken;
    }

    void giveBack(std::size_t chunks) noexcept { left_ += chunks; }

private:
    std::atomic<std::size_t> left_;
};

std::wstring indexName(const ManifestFile& file)
{
    return std::wstring(kFeedFilesFolder) + L"/" + std::wstring(file.sha256Hex.begin(), file.sha256Hex.end()) +
           std::wstring(kStoreIndexSuffix.begin(), kStoreIndexSuffix.end());
}

std::optional<StoreIndex> readStoreIndex(const FeedSession& session, const ManifestFile& file, ChunkBudget& budget,
                                         const std::atomic<bool>& cancelFlag, std::string& why)
{
    throwIfCancelled(cancelFlag);
    aw::UniqueWinHttpHandle request = openFeedRequest(session, indexName(file));
    const std::uint32_t status = sendFeedRequest(request.get(), 0);
    throwIfCancelled(cancelFlag);
    if (status != 200) {
        why = "status-" + std::to_string(status);
        return std::nullopt;
    }
    const std::size_t cap = maxStoreIndexBytes(file.size);
    // A body announced as larger than any index of the file is not read.
    const std::wstring length = queryResponseHeader(request.get(), WINHTTP_QUERY_CONTENT_LENGTH);
    const std::uint64_t announced = length.empty() ? cap : parseDecimalU64(std::string(length.begin(), length.end()));
    if (announced > cap) {
        why = "announced-too-large";
        return std::nullopt;
    }
    // The budget is taken before the body is read, so that what is left of
    // it bounds what the indexes in flight can hold: the chunk count the
    // index's header gives.
    std::string bytes = readBodyStart(request.get(), kStoreIndexCountWithin, cancelFlag);
    const std::optional<std::uint64_t> count = storeIndexChunkCount(bytes);
    if (!count || *count > file.size / kMinChunkLengthFloor + 1) {
        why = "undecodable";
        return std::nullopt;
    }
    const auto wanted = static_cast<std::size_t>(*count);
    std::size_t taken = budget.takeUpTo(wanted);
    // Whatever the index does not keep goes back on every way out, a throw
    // of Interrupted from the read included.
    const auto giveBack = aw::scopeExit([&] { budget.giveBack(taken); });
    if (taken < wanted) {
        why = "over-budget";
        return std::nullopt;
    }
    // An endless body costs at most one read beyond the cap.
    const std::optional<std::string> rest =
        readBodyUpTo(request.get(), std::min(cap, maxStoreIndexBytesOf(taken)) - bytes.size(), cancelFlag);
    if (!rest) {
        why = "too-large";
        return std::nullopt;
    }
    bytes += *rest;
    std::optional<StoreIndex> index = decodeStoreIndex(bytes, file.size, taken);
    why = index ? "fetched" : "undecodable";
    if (index) {
        taken -= index->chunks.size();  // kept: the rest goes back
    }
    return index;
}

// The feed's index of `file`, and whether asking failed on the way (no
// answer, a broken connection) rather than being refused.
struct FetchedIndex {
    std::optional<StoreIndex> index;
    bool feedFailed = false;
};

// Whatever goes wrong with an index, the file still comes whole, and that
// download reports the feed's trouble in its own words. Throws only
// Interrupted.
FetchedIndex fetchIndex(const FeedSession& session, const ManifestFile& file, ChunkBudget& budget,
                        const std::atomic<bool>& cancelFlag)
{
    FetchedIndex fetched;
    if (file.size < kMinChunkedFileSize) {
        return fetched;
    }
    std::string why = "transport-error";
    try {
        fetched.index = readStoreIndex(session, file, budget, cancelFlag, why);
    } catch (const Failure&) {
        fetched.feedFailed = true;
    } catch (const Interrupted&) {
        logEvent("chunks.index", LogFields().add("path", file.path).add("result", "cancelled"));
        throw;
    }
    LogFields fields;
    fields.add("path", file.path).add("result", why);
    if (fetched.index) {
        fields.add("chunks", static_cast<std::uint64_t>(fetched.index->chunks.size()));
    }
    logEvent("chunks.index", fields);
    if (why == "over-budget") {
        logEvent("chunks.index.unused", LogFields().add("path", file.path).add("why", why));
    }
    return fetched;
}

// The indexes of the files worth building (large enough, not staged
// complete), kParallelTransfers requests at a time: each is a round trip,
// and a release may change hundreds of large files. Together they hold no
// more than `maxChunks` chunks; those that would go beyond are not kept.
// Throws only Interrupted.
std::vector<std::optional<StoreIndex>> fetchIndexes(const FeedSession& session,
                                                    const std::vector<const ManifestFile*>& files,
                                                    const std::vector<std::uint64_t>& staged, std::size_t maxChunks,
                                                    const std::atomic<bool>& cancelFlag)
{
    ChunkBudget budget(maxChunks);
    std::vector<std::optional<StoreIndex>> indexes(files.size());
    // Set by an interruption, which is thrown once all have stopped, and by
    // a feed that failed an index: asking it for more would only wait.
    std::atomic<bool> stop{false};
    aw::forEachItemInParallel(files.size(), kParallelTransfers, stop, [&](std::size_t i) {
        if (files[i]->size < kMinChunkedFileSize || staged[i] == files[i]->size) {
            return;
        }
        throwIfCancelled(cancelFlag);
        try {
            FetchedIndex fetched = fetchIndex(session, *files[i], budget, cancelFlag);
            if (fetched.feedFailed) {
                stop.store(true);
            }
            indexes[i] = std::move(fetched.index);
        } catch (const Interrupted&) {
            throw;
        } catch (...) {
            // No room for this index, say: the file comes whole.
        }
    });
    return indexes;
}

// The set the old files are cut with: this launcher's own where an index
// was cut with it, so that one odd index cannot leave the others unused;
// else the first index's.
std::optional<ChunkParameters> chosenParameters(const std::vector<std::optional<StoreIndex>>& indexes)
{
    std::optional<ChunkParameters> chosen;
    for (const std::optional<StoreIndex>& index : indexes) {
        if (index && (!chosen || index->parameters == kStoreChunking)) {
            chosen = index->parameters;
        }
    }
    return chosen;
}

}  // namespace

std::uint64_t ChunkBuild::bytesFromFeed(std::uint64_t staged) const
{
    if (staged >= index.fileSize) {
        staged = 0;  // not the file, or it would not be built: built again from the start
    }
    std::uint64_t bytes = 0;
    std::uint64_t start = 0;
    if (fromSolid) {
        // From the frame the staging file ends in.
        std::size_t chunk = 0;
        for (const SolidFrame& frame : index.solidFrames) {
            for (std::size_t c = chunk; c < chunk + frame.chunks; ++c) {
                start += index.chunks[c].length;
            }
            chunk += frame.chunks;
            bytes += start > staged ? frame.storedLength : 0;
        }
        return bytes;
    }
    // A build goes on from the start of the chunk the staging file ends in.
    for (std::size_t i = 0; i < index.chunks.size(); ++i) {
        const std::uint64_t end = start + index.chunks[i].length;
        if (end > staged && places[i].source == ChunkPlace::kFromFeed) {
            bytes += index.chunks[i].storedLength;
        }
        start = end;
    }
    return bytes;
}

std::optional<StoreIndex> fetchStoreIndex(const FeedSession& session, const ManifestFile& file,
                                          const std::atomic<bool>& cancelFlag)
{
    ChunkBudget budget(kMaxPlannedChunks);
    return fetchIndex(session, file, budget, cancelFlag).index;
}

namespace {

void planFromIndexes(const std::vector<const ManifestFile*>& files, std::vector<std::optional<StoreIndex>>& indexes,
                     const std::vector<std::wstring>& sources, const ChunkParameters& parameters,
                     const std::atomic<bool>& cancelFlag, std::vector<std::unique_ptr<ChunkBuild>>& builds)
{
    std::size_t chunkCount = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::optional<StoreIndex>& index = indexes[i];
        if (!index) {
            continue;
        }
        if (index->parameters != parameters) {
            logEvent("chunks.index.unused", LogFields().add("path", files[i]->path).add("why", "other-parameters"));
            index.reset();
            continue;
        }
        chunkCount += index->chunks.size();
    }
    std::vector<FoundChunk> found;
    found.reserve(chunkCount);
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!indexes[i]) {
            continue;
        }
        for (const StoredChunk& chunk : indexes[i]->chunks) {
            throwIfCancelled(cancelFlag);
            const ChunkKey key = keyOf(chunk.length, chunk.digest);
            found.push_back(FoundChunk{key.digest, key.length, ChunkPlace::kFromFeed, 0, key.digestTail});
        }
        builds[i] = std::make_unique<ChunkBuild>();
        builds[i]->index = std::move(*indexes[i]);
        indexes[i].reset();
    }
    sortHearingCancel(found, cancelFlag);
    found.erase(std::unique(found.begin(), found.end(),
                            [](const FoundChunk& a, const FoundChunk& b) { return a.key() == b.key(); }),
                found.end());

    // One read of each old file, until every chunk is found; only chunks
    // some index names are kept. Each stays held for the builds.
    const auto held = std::make_shared<ChunkSources>();
    held->files.resize(sources.size());
    std::size_t missing = found.size();
    for (std::size_t s = 0; s < sources.size() && missing > 0; ++s) {
        try {
            held->files[s] = openForHashing(sources[s]);
            const HANDLE source = held->files[s].get();
            LARGE_INTEGER size{};
            if (source == nullptr || !::GetFileSizeEx(source, &size)) {
                continue;
            }
            chunkOpenFile(source, static_cast<std::uint64_t>(size.QuadPart), parameters, cancelFlag,
                          [&](std::uint64_t offset, std::uint32_t length, const std::array<unsigned char, 32>& sha256) {
                              throwIfCancelled(cancelFlag);
                              FoundChunk* const place = findChunk(found, keyOf(length, storeDigestOf(sha256)));
                              if (place != nullptr && place->source == ChunkPlace::kFromFeed) {
                                  place->source = static_cast<std::uint32_t>(s);
                                  place->offset = offset;
                                  --missing;
                              }
                          });
        } catch (const Failure&) {
            // What was read of it before the error still holds.
        }
    }

    const std::shared_ptr<const ChunkSources> shared = held;
    std::uint64_t built = 0;
    std::uint64_t local = 0;
    std::uint64_t fromFeed = 0;
    for (std::size_t i = 0; i < builds.size(); ++i) {
        std::unique_ptr<ChunkBuild>& build = builds[i];
        if (!build) {
            continue;
        }
        std::vector<ChunkPlace> places;
        places.reserve(build->index.chunks.size());
        std::vector<bool> onDisk;
        onDisk.reserve(build->index.chunks.size());
        for (const StoredChunk& chunk : build->index.chunks) {
            throwIfCancelled(cancelFlag);
            const FoundChunk* const entry = findChunk(found, keyOf(chunk.length, chunk.digest));
            places.push_back(ChunkPlace{entry->source, entry->offset});
            onDisk.push_back(entry->source != ChunkPlace::kFromFeed);
        }
        // A chunk the old files lack but the file holds before is copied
        // from there once it is written.
        const std::vector<std::size_t> first = firstOccurrences(build->index);
        std::vector<std::uint64_t> startOf(places.size() + 1, 0);
        for (std::size_t c = 0; c < places.size(); ++c) {
            startOf[c + 1] = startOf[c] + build->index.chunks[c].length;
            if (!onDisk[c] && first[c] != c) {
                places[c] = ChunkPlace{ChunkPlace::kFromStaging, startOf[first[c]]};
                onDisk[c] = true;
            }
        }
        // Held chunks between too many fetched runs come from the feed too.
        const std::vector<bool> fetch = chunksToFetch(build->index, onDisk);
        std::uint64_t reused = 0;
        for (std::size_t c = 0; c < places.size(); ++c) {
            if (fetch[c]) {
                places[c] = ChunkPlace{};
            } else {
                reused += build->index.chunks[c].length;
            }
        }

        build->places = std::move(places);
        build->sources = shared;
        ++built;
        // Nothing on disk, or too little to pay: the whole file, from the
        // solid store where the feed has one.
        const std::uint64_t chunkBytes = build->bytesFromFeed(0);
        if (!build->index.solidFrames.empty() && chunkBytes >= build->index.solidSize()) {
            logEvent("chunks.solid-cheaper", LogFields()
                                                 .add("path", files[i]->path)
                                                 .add("chunk-bytes", chunkBytes)
                                                 .add("solid-bytes", build->index.solidSize()));
            build->fromSolid = true;
            fromFeed += build->index.solidSize();
        } else {
            local += reused;
            fromFeed += chunkBytes;
        }
    }
    logEvent("chunks.plan", LogFields()
                                .add("built", built)
                                .add("sources", static_cast<std::uint64_t>(sources.size()))
                                .add("local-bytes", local)
                                .add("feed-stored-bytes", fromFeed));
}

}  // namespace

std::uint64_t maxFeedRanges(std::uint64_t fileSize) noexcept
{
    return std::max<std::uint64_t>(kMinFeedRangesPerFile, fileSize / kFileBytesPerFeedRange);
}

std::vector<std::size_t> firstOccurrences(const StoreIndex& index)
{
    const std::size_t count = index.chunks.size();
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i) {
        order[i] = i;
    }
    const auto keyAt = [&](std::size_t i) { return keyOf(index.chunks[i].length, index.chunks[i].digest); };
    // Equal keys side by side, in the file's order among themselves.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keyAt(a) < keyAt(b); });
    std::vector<std::size_t> first(count);
    for (std::size_t n = 0; n < count; ++n) {
        first[order[n]] = n > 0 && keyAt(order[n - 1]) == keyAt(order[n]) ? first[order[n - 1]] : order[n];
    }
    return first;
}

std::vector<bool> chunksToFetch(const StoreIndex& index, const std::vector<bool>& held)
{
    const std::size_t count = index.chunks.size();
    std::vector<bool> fetch(count);
    for (std::size_t i = 0; i < count; ++i) {
        fetch[i] = i >= held.size() || !held[i];
    }
    // The held runs with a fetched run on both sides: each one fetched too
    // joins two requests into one.
    struct Gap {
        std::uint64_t storedBytes = 0;
        std::size_t first = 0;
        std::size_t end = 0;
    };
    std::vector<Gap> gaps;
    std::uint64_t runs = 0;
    for (std::size_t i = 0; i < count;) {
        std::size_t j = i;
        std::uint64_t storedBytes = 0;
        while (j < count && fetch[j] == fetch[i]) {
            storedBytes += index.chunks[j].storedLength;
            ++j;
        }
        if (fetch[i]) {
            ++runs;
        } else if (i > 0 && j < count) {
            gaps.push_back(Gap{storedBytes, i, j});
        }
        i = j;
    }
    const std::uint64_t allowed = maxFeedRanges(index.fileSize);
    if (runs <= allowed) {
        return fetch;
    }
    const auto joined = static_cast<std::size_t>(runs - allowed);
    std::partial_sort(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(joined), gaps.end(),
                      [](const Gap& a, const Gap& b) {
                          return a.storedBytes != b.storedBytes ? a.storedBytes < b.storedBytes : a.first < b.first;
                      });
    for (std::size_t g = 0; g < joined; ++g) {
        for (std::size_t i = gaps[g].first; i < gaps[g].end; ++i) {
            fetch[i] = true;
        }
    }
    return fetch;
}

std::vector<std::unique_ptr<ChunkBuild>> planChunkBuilds(const FeedSession& session,
                                                         const std::vector<const ManifestFile*>& files,
                                                         const std::vector<std::uint64_t>& staged,
                                                         std::vector<std::wstring> sources,
                                                         const std::atomic<bool>& cancelFlag, std::size_t maxChunks)
{
    std::vector<std::unique_ptr<ChunkBuild>> builds(files.size());
    throwIfCancelled(cancelFlag);
    if (sources.empty()) {
        return builds;
    }
    try {
        std::vector<std::optional<StoreIndex>> indexes =
            fetchIndexes(session, files, staged, std::min(maxChunks, kMaxPlannedChunks), cancelFlag);
        const std::optional<ChunkParameters> parameters = chosenParameters(indexes);
        if (parameters) {
            planFromIndexes(files, indexes, sources, *parameters, cancelFlag, builds);
        }
    } catch (const std::bad_alloc&) {
        // Reusing chunks only saves traffic: without room for it, every
        // file comes whole, and the downloads have what the plan let go.
        for (std::unique_ptr<ChunkBuild>& build : builds) {
            build.reset();
        }
        logEventWith("chunks.plan",
                     [&](LogFields& fields) { fields.add("built", std::uint64_t{0}).add("why", "out-of-memory"); });
    }
    return builds;
}

}  // namespace aw::update
