// Finding, before a job downloads, which chunks of the release's large files
// the install's old files already hold: the index of each file's store
// (files/<sha256>.zidx) says what the file is made of, one read of the old
// files says which of those chunks are on disk, and downloadFile then builds
// the file from them and fetches only the others' frames from the store
// (files/<sha256>.zst) by range; with nothing on disk, the whole store.
// Nothing here is trusted: whatever an index claims, every chunk fetched is
// checked against its digest and the build is verified by the manifest's
// size and SHA-256 like any download, and a build that fails is fetched
// whole, raw, once.
#pragma once

#include "common/unique_resource.h"
#include "update/manifest/chunk_index.h"
#include "update/manifest/chunk_store.h"
#include "update/manifest/release_manifest.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace aw::update {

struct FeedSession;

// Where the install holds a chunk's bytes: which source file, from where.
struct ChunkPlace {
    static constexpr std::uint32_t kFromFeed = 0xFFFFFFFFu;
    // An earlier chunk of the same file, at `offset` of it: copied from the
    // staging file, which holds it by then.
    static constexpr std::uint32_t kFromStaging = 0xFFFFFFFEu;
    std::uint32_t source = kFromFeed;
    std::uint64_t offset = 0;
};

// The old files a job's builds copy from, each held from its scan to the
// builds' end with writers shut out, so that a chunk found in one is still
// there when it is copied; empty where a file was not opened.
struct ChunkSources {
    std::vector<aw::UniqueHandle> files;
};

// How one file is built: its store's index, and for every chunk of it where
// the install already holds it (or that it comes from the feed).
struct ChunkBuild {
    StoreIndex index;
    std::vector<ChunkPlace> places;
    // The old files the places name, shared by every build of a job.
    std::shared_ptr<const ChunkSources> sources;
    // The whole file comes from the solid store, which costs less than the
    // chunks the old files lack do from the store (a file most of which
    // changed).
    bool fromSolid = false;

    // The store's bytes that come from the feed for a staging file that
    // already holds the first `staged` bytes of the file.
    std::uint64_t bytesFromFeed(std::uint64_t staged) const;
};

// The index of the feed's store of `file`, or nothing when it has none
// (404), answers anything else, sends more than an index of such a file can
// take, or the bytes do not decode for the file's size: the file then comes
// whole. Throws only Interrupted.
std::optional<StoreIndex> fetchStoreIndex(const FeedSession& session, const ManifestFile& file,
                                          const std::atomic<bool>& cancelFlag);

// Chunks a job plans at most, over all its files: more than any release
// the manifest allows holds (64 GiB in chunks of about 18 KiB is 3.7
// million), and a bound on what hostile indexes of many files can make a
// launcher keep in memory: 20 bytes a chunk in the indexes, 16 in the
// builds' places and 32 while planning, about 290 MB at most.
inline constexpr std::size_t kMaxPlannedChunks = std::size_t{1} << 22;

// A build asks the feed for at most one range per kFileBytesPerFeedRange of
// its file, and never fewer than kMinFeedRangesPerFile: each range is a
// round trip, and a file whose changes are scattered more finely than that
// comes sooner whole.
inline constexpr std::uint64_t kFileBytesPerFeedRange = 1048576;
inline constexpr std::uint64_t kMinFeedRangesPerFile = 16;
std::uint64_t maxFeedRanges(std::uint64_t fileSize) noexcept;

// Which chunks of `index` a build fetches, given which ones the old files
// hold (`held`, one flag a chunk): those they lack, and where that makes
// more runs of fetched chunks side by side than maxFeedRanges allows, also
// the held runs between two fetched ones that cost the fewest stored bytes,
// until the runs are few enough. Pure; O(n log n).
std::vector<bool> chunksToFetch(const StoreIndex& index, const std::vector<bool>& held);

// For each chunk of `index`, the first chunk of the file with the same
// length and digest: itself, or an earlier one whose bytes a build copies
// from what it has written rather than fetch them again (a file that
// repeats content, such as a pack of assets that share textures). Pure;
// O(n log n) whatever the digests (no table they can make collide).
std::vector<std::size_t> firstOccurrences(const StoreIndex& index);

// For each file, the build from its stores and the chunks `sources` hold,
// or null where the file comes whole: smaller than kMinChunkedFileSize, no
// index, or an index cut with other parameters than the ones chosen (the
// old files are read once, with one set: this launcher's own where any
// index has them, else the first found). Which chunks come from the store
// is chunksToFetch's choice; where they would cost at least the solid
// store of the whole file (none of them on disk, say), the build takes the
// solid store (fromSolid).
// `staged[i]` is how much of file i its staging file holds already; a file
// whose staging file is complete is not looked at. Indexes are fetched
// kParallelTransfers at a time; after the first that fails on the way (not
// a refusal such as 404), no more are asked for, so a feed in trouble costs
// one wait and the downloads report it. The sources (paths on disk) are
// read at most once each, until every chunk is found, and only when some
// file has an index; one that cannot be opened or read is no source.
//
// Whatever the feed's indexes say, planning costs O(n log n) in their
// chunks (no table their digests can make collide), and the indexes
// together hold at most `maxChunks` chunks (never more than
// kMaxPlannedChunks): the budget is taken as each index is fetched, before
// its body is read, and an index beyond what is left is not kept, so its
// file comes whole. Every loop over chunks hears `cancelFlag`. A lack of
// memory anywhere in planning makes every file come whole, not the job
// fail. Throws only Interrupted.
std::vector<std::unique_ptr<ChunkBuild>>
planChunkBuilds(const FeedSession& session, const std::vector<const ManifestFile*>& files,
                const std::vector<std::uint64_t>& staged, std::vector<std::wstring> sources,
                const std::atomic<bool>& cancelFlag, std::size_t maxChunks = kMaxPlannedChunks);

}  // namespace aw::update
