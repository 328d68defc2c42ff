// What a player of the feed's current release downloads for the next one,
// reckoned by the launcher's own rule, so that a publisher sees the cost of
// a release before serving it. Values only, no I/O: the caller brings the
// chunk lists.
//
// The rule, for a player whose disk holds exactly the current release:
// - a file of the next release is fetched unless the current release has
//   the same normalised path with the same SHA-256;
// - the sources are the current release's files of at least
//   kMinChunkedFileSize whose path the next release lists with other
//   content or drops;
// - with no source at all every fetched file comes whole, without its index;
// - otherwise a fetched file of at least kMinChunkedFileSize with an index
//   costs its index, and its chunks that some source holds (same length and
//   digest, the sources cut as the index was) are built on the disk; the
//   others are fetched. When no chunk is found on the disk the file comes
//   whole after its index;
// - a smaller fetched file, or one without an index, comes whole.
#pragma once

#include "update/manifest/chunk_index.h"
#include "update/manifest/release_manifest.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace aw::publisher {

// A fetched file's chunk index and the bytes it takes in the feed.
struct PublishedIndex {
    aw::update::ChunkIndex index;
    std::uint64_t bytes = 0;
};

// The chunks of a source cut with `parameters`; empty when the source is
// not there to be cut.
using SourceChunks = std::function<std::optional<std::vector<aw::update::Chunk>>(
    const aw::update::ManifestFile& source, const aw::update::ChunkParameters& parameters)>;

struct FileCost {
    std::string path;              // as the next release lists it
    std::uint64_t size = 0;        // the file's own size
    std::uint64_t indexBytes = 0;  // of the index fetched first; 0 when none is
    std::uint64_t downloaded = 0;  // everything fetched for it, the index included
    bool byChunks = false;         // some of its chunks are built from the disk

    friend bool operator==(const FileCost&, const FileCost&) = default;
};

struct DownloadCost {
    std::uint64_t fromRelease = 0;  // the release the player has; 0 for a new player
    std::vector<FileCost> files;    // every fetched file, in the next release's order
    std::uint64_t downloaded = 0;   // the sum of files' downloaded
    std::uint64_t wholeBytes = 0;   // the sum of files' size: the cost without chunks
};

// The current release's files that serve as sources for `next`.
std::vector<const aw::update::ManifestFile*> chunkSources(const aw::update::ReleaseManifest& current,
                                                          const aw::update::ReleaseManifest& next);

// The cost of `next` for a player of `current`, or for a new player when
// there is none. `indexes` holds, by SHA-256 in hexadecimal, the index of
// each file that has one; `sourceChunks` is asked once per source and
// parameters, and only when some fetched file can be built by chunks.
DownloadCost downloadCost(const aw::update::ReleaseManifest* current, const aw::update::ReleaseManifest& next,
                          const std::map<std::string, PublishedIndex>& indexes, const SourceChunks& sourceChunks);

// "64.0 MB": binary units, one decimal, as the launcher shows sizes.
std::wstring formatByteSize(std::uint64_t bytes);

// The report's lines, as publish-game prints them.
std::vector<std::wstring> costReportLines(const DownloadCost& cost);

}  // namespace aw::publisher
