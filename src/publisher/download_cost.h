// What a player of the feed's current release downloads for the next one,
// reckoned by the launcher's own rule, so that a publisher sees the cost of
// a release before serving it. Values only, no I/O: the caller brings the
// stores' sizes and indexes and the sources' chunks.
//
// The rule, for a player whose disk holds exactly the current release and
// a feed that has every file's compressed store (chunk_store.h):
// - a file of the next release is fetched unless the current release has
//   the same normalised path with the same SHA-256;
// - the sources are the current release's files of at least
//   kMinChunkedFileSize whose path the next release lists with other
//   content or drops, cut with kStoreChunking;
// - a fetched file below kMinChunkedFileSize costs its store (one frame);
// - a larger one costs its store's index and the frames chunksToFetch
//   picks: those of the chunks no source holds (same length and digest,
//   wherever they lie) and that the file does not hold earlier (a build
//   copies those from what it has written), and the held runs it joins
//   between them to keep
//   the feed ranges few; or, where they cost at least the solid store of
//   the whole file (with no source at all, say), the solid store after its
//   index;
// - a fetched file the feed has no store of comes whole and raw.
#pragma once

#include "update/manifest/chunk_store.h"
#include "update/manifest/release_manifest.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace aw::publisher {

// A file's compressed store in the feed: what it takes, and for a large
// file its index.
struct PublishedStore {
    std::uint64_t storeBytes = 0;                 // of "files/<sha256>.zst"
    std::uint64_t indexBytes = 0;                 // of "files/<sha256>.zidx"; 0 for a small file
    std::optional<aw::update::StoreIndex> index;  // a large file's, when the cost needs it
    std::uint64_t solidBytes = 0;                 // of "files/<sha256>.zsolid"; 0 for none
};

// A chunk as a launcher finds it on its disk: its length and the first
// bytes of its SHA-256.
struct HeldChunk {
    std::uint32_t length = 0;
    aw::update::StoreDigest digest{};

    friend auto operator<=>(const HeldChunk&, const HeldChunk&) = default;
};

// The chunks of a source cut with kStoreChunking; empty when the source is
// not there to be cut.
using SourceChunks = std::function<std::optional<std::vector<HeldChunk>>(const aw::update::ManifestFile& source)>;

struct FileCost {
    std::string path;              // as the next release lists it
    std::uint64_t size = 0;        // the file's own size
    std::uint64_t indexBytes = 0;  // of the store's index fetched first; 0 when none is
    std::uint64_t downloaded = 0;  // everything fetched for it, compressed, the index included
    std::uint64_t rawBytes = 0;    // what the fetched frames hold uncompressed
    bool byChunks = false;         // some of its chunks are built from the disk

    friend bool operator==(const FileCost&, const FileCost&) = default;
};

struct DownloadCost {
    std::uint64_t fromRelease = 0;  // the release the player has; 0 for a new player
    std::vector<FileCost> files;    // every fetched file, in the next release's order
    std::uint64_t downloaded = 0;   // the sum of files' downloaded
    std::uint64_t rawBytes = 0;     // the sum of files' rawBytes
    std::uint64_t wholeBytes = 0;   // the sum of files' size: the cost without chunks or compression
};

// Whether a player of `current` (none for a new player) fetches `file`.
bool isFetched(const aw::update::ReleaseManifest* current, const aw::update::ManifestFile& file);

// The current release's files that serve as sources for `next`.
std::vector<const aw::update::ManifestFile*> chunkSources(const aw::update::ReleaseManifest& current,
                                                          const aw::update::ReleaseManifest& next);

// The cost of `next` for a player of `current`, or for a new player when
// there is none. `stores` holds, by SHA-256 in hexadecimal, each fetched
// file's store, with its index wherever the file is large and some source
// exists; `sourceChunks` is asked once per source, and only when some
// fetched large file has an index.
DownloadCost downloadCost(const aw::update::ReleaseManifest* current, const aw::update::ReleaseManifest& next,
                          const std::map<std::string, PublishedStore>& stores, const SourceChunks& sourceChunks);

// "64.0 MB": binary units, one decimal, as the launcher shows sizes.
std::wstring formatByteSize(std::uint64_t bytes);

// The report's lines, as publish-game prints them.
std::vector<std::wstring> costReportLines(const DownloadCost& cost);

}  // namespace aw::publisher
