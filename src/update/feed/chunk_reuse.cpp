#include "update/feed/chunk_reuse.h"

#include "common/joined_threads.h"
#include "common/support_log.h"
#include "common/unique_resource.h"
#include "update/core/failure.h"
#include "update/feed/download_batch.h"
#include "update/feed/feed_config.h"
#include "update/feed/https_transport.h"
#include "update/manifest/file_chunks.h"
#include "update/manifest/file_hash.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace aw::update {

namespace {

// A chunk is known by its length and digest together.
struct ChunkKey {
    std::uint64_t digest = 0;
    std::uint32_t length = 0;

    friend bool operator==(const ChunkKey&, const ChunkKey&) = default;
};

struct ChunkKeyHash {
    std::size_t operator()(const ChunkKey& key) const noexcept
    {
        // The digest is already uniformly spread.
        return static_cast<std::size_t>(key.digest ^ (std::uint64_t{key.length} * 0x9e3779b97f4a7c15ull));
    }
};

ChunkKey keyOf(std::uint32_t length, const ChunkDigest& digest)
{
    ChunkKey key;
    std::memcpy(&key.digest, digest.data(), sizeof key.digest);
    key.length = length;
    return key;
}

std::wstring indexName(const ManifestFile& file)
{
    return std::wstring(kFeedFilesFolder) + L"/" + std::wstring(file.sha256Hex.begin(), file.sha256Hex.end()) +
           std::wstring(kChunkIndexSuffix.begin(), kChunkIndexSuffix.end());
}

std::optional<ChunkIndex> readChunkIndex(const FeedSession& session, const ManifestFile& file,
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
    const std::size_t cap = maxChunkIndexBytes(file.size);
    // A body announced as larger than any index of the file is not read.
    const std::wstring length = queryResponseHeader(request.get(), WINHTTP_QUERY_CONTENT_LENGTH);
    if (!length.empty() && parseDecimalU64(std::string(length.begin(), length.end())) > cap) {
        why = "announced-too-large";
        return std::nullopt;
    }
    // An endless body costs at most one read beyond the cap.
    const std::optional<std::string> bytes = readBodyUpTo(request.get(), cap, cancelFlag);
    if (!bytes) {
        why = "too-large";
        return std::nullopt;
    }
    std::optional<ChunkIndex> index = decodeChunkIndex(*bytes, file.size);
    why = index ? "fetched" : "undecodable";
    return index;
}

// The feed's index of `file`, and whether asking failed on the way (no
// answer, a broken connection) rather than being refused.
struct FetchedIndex {
    std::optional<ChunkIndex> index;
    bool feedFailed = false;
};

// Whatever goes wrong with an index, the file still comes whole, and that
// download reports the feed's trouble in its own words. Throws only
// Interrupted.
FetchedIndex fetchIndex(const FeedSession& session, const ManifestFile& file, const std::atomic<bool>& cancelFlag)
{
    FetchedIndex fetched;
    if (file.size < kMinChunkedFileSize) {
        return fetched;
    }
    std::string why = "transport-error";
    try {
        fetched.index = readChunkIndex(session, file, cancelFlag, why);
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
    return fetched;
}

// The indexes of the files worth building (large enough, not staged
// complete), kParallelTransfers requests at a time: each is a round trip,
// and a release may change hundreds of large files. Throws only
// Interrupted.
std::vector<std::optional<ChunkIndex>> fetchIndexes(const FeedSession& session,
                                                    const std::vector<const ManifestFile*>& files,
                                                    const std::vector<std::uint64_t>& staged,
                                                    const std::atomic<bool>& cancelFlag)
{
    std::vector<std::optional<ChunkIndex>> indexes(files.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> interrupted{false};
    std::atomic<bool> feedFailed{false};
    const auto work = [&]() noexcept {
        for (std::size_t i = next++; i < files.size() && !interrupted.load() && !feedFailed.load(); i = next++) {
            if (files[i]->size < kMinChunkedFileSize || staged[i] == files[i]->size) {
                continue;
            }
            try {
                throwIfCancelled(cancelFlag);
                FetchedIndex fetched = fetchIndex(session, *files[i], cancelFlag);
                if (fetched.feedFailed) {
                    feedFailed.store(true);
                }
                indexes[i] = std::move(fetched.index);
            } catch (const Interrupted&) {
                interrupted.store(true);
            } catch (...) {
                // No room for this index, say: the file comes whole.
            }
        }
    };
    {
        aw::JoinedThreads helpers;
        for (std::size_t t = 1; t < kParallelTransfers && helpers.start(work); ++t) {
        }
        work();
    }
    if (interrupted.load()) {
        throw Interrupted{};
    }
    return indexes;
}

// The set the old files are cut with: this launcher's own where an index
// was cut with it, so that one odd index cannot leave the others unused;
// else the first index's.
std::optional<ChunkParameters> chosenParameters(const std::vector<std::optional<ChunkIndex>>& indexes)
{
    std::optional<ChunkParameters> chosen;
    for (const std::optional<ChunkIndex>& index : indexes) {
        if (index && (!chosen || index->parameters == kDefaultChunking)) {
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
    for (std::size_t i = 0; i < index.chunks.size(); ++i) {
        const std::uint64_t end = start + index.chunks[i].length;
        if (end > staged && places[i].source == ChunkPlace::kFromFeed) {
            bytes += end - std::max(start, staged);
        }
        start = end;
    }
    return bytes;
}

std::optional<ChunkIndex> fetchChunkIndex(const FeedSession& session, const ManifestFile& file,
                                          const std::atomic<bool>& cancelFlag)
{
    return fetchIndex(session, file, cancelFlag).index;
}

std::vector<std::unique_ptr<ChunkBuild>> planChunkBuilds(const FeedSession& session,
                                                         const std::vector<const ManifestFile*>& files,
                                                         const std::vector<std::uint64_t>& staged,
                                                         std::vector<std::wstring> sources,
                                                         const std::atomic<bool>& cancelFlag)
{
    std::vector<std::unique_ptr<ChunkBuild>> builds(files.size());
    throwIfCancelled(cancelFlag);
    if (sources.empty()) {
        return builds;
    }
    std::vector<std::optional<ChunkIndex>> indexes = fetchIndexes(session, files, staged, cancelFlag);
    const std::optional<ChunkParameters> parameters = chosenParameters(indexes);
    if (!parameters) {
        return builds;
    }
    std::unordered_map<ChunkKey, ChunkPlace, ChunkKeyHash> found;
    std::size_t planned = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::optional<ChunkIndex>& index = indexes[i];
        if (!index) {
            continue;
        }
        if (index->parameters != *parameters) {
            logEvent("chunks.index.unused", LogFields().add("path", files[i]->path).add("why", "other-parameters"));
            continue;
        }
        if (index->chunks.size() > kMaxPlannedChunks - planned) {
            logEvent("chunks.index.unused", LogFields().add("path", files[i]->path).add("why", "too-many-chunks"));
            continue;
        }
        planned += index->chunks.size();
        for (const Chunk& chunk : index->chunks) {
            found.emplace(keyOf(chunk.length, chunk.digest), ChunkPlace{});
        }
        builds[i] = std::make_unique<ChunkBuild>();
        builds[i]->index = std::move(*index);
    }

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
            chunkOpenFile(source, static_cast<std::uint64_t>(size.QuadPart), *parameters, cancelFlag,
                          [&](std::uint64_t offset, std::uint32_t length, const ChunkDigest& digest) {
                              const auto place = found.find(keyOf(length, digest));
                              if (place != found.end() && place->second.source == ChunkPlace::kFromFeed) {
                                  place->second = ChunkPlace{static_cast<std::uint32_t>(s), offset};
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
        bool anyLocal = false;
        build->places.reserve(build->index.chunks.size());
        for (const Chunk& chunk : build->index.chunks) {
            const ChunkPlace place = found.at(keyOf(chunk.length, chunk.digest));
            anyLocal = anyLocal || place.source != ChunkPlace::kFromFeed;
            build->places.push_back(place);
        }
        if (anyLocal) {
            build->sources = shared;
            ++built;
            const std::uint64_t feedBytes = build->bytesFromFeed(0);
            fromFeed += feedBytes;
            local += build->index.fileSize - feedBytes;
        } else {
            logEvent("chunks.index.unused", LogFields().add("path", files[i]->path).add("why", "no-chunk-on-disk"));
            build.reset();
        }
    }
    logEvent("chunks.plan", LogFields()
                                .add("built", built)
                                .add("sources", static_cast<std::uint64_t>(sources.size()))
                                .add("local-bytes", local)
                                .add("feed-bytes", fromFeed));
    return builds;
}

}  // namespace aw::update
