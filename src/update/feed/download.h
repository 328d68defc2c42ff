// Bringing one release file into its staging file: fetched by content hash,
// resumed where an earlier attempt stopped, and kept only when it verifies.
#pragma once

#include "common/unique_resource.h"
#include "update/manifest/release_manifest.h"
#include "update/manifest/verified_files.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace aw::update {

struct FeedSession;
struct ChunkBuild;

// Told how many bytes of the file in hand the staging file holds, after
// every write and once when a download starts or finds its file complete.
using DownloadProgress = std::function<void(std::uint64_t fileBytes)>;

struct DownloadOptions {
    // A complete staging file recorded here as a staged download under its
    // present identity is not read again, and a verified download is
    // recorded.
    VerifiedFiles* verified = nullptr;
    // Builds the file from the chunks the install holds and fetches only
    // the others' frames from its store by range. A store that fails any
    // check (missing, served otherwise than asked, a frame that does not
    // decode to its chunk) leaves the file to come raw, going on from the
    // chunks written; a build that does not verify is deleted and the file
    // fetched raw, once.
    const ChunkBuild* build = nullptr;
    // Told the bytes of every read of a body from the feed.
    std::function<void(std::uint64_t bytes)> fetched{};
    // Which file this is in the support log: its index in the release, or
    // "launcher".
    std::string label{};
    // Fetches the file from its compressed store (chunk_store.h) where the
    // feed has one: a small file's one frame, a large file's every frame
    // after its index (or the build's frames, when there is a build); the
    // raw file where it has none.
    bool useStores{false};
    // Set once the feed answers 404 for a store, shared by a job's
    // downloads: a feed of older releases has none, and is not asked again.
    std::atomic<bool>* storesMissing{nullptr};
};

// Returns once `stagingPath` holds exactly the listed bytes, with the file
// held (holdFile) since that last verification: moved through the returned
// handle, it is the file that was verified. The staging file is a start of
// the file at every moment, so an interrupted download or build goes on
// from its size. A failure that may pass (TransientFailure: a broken
// connection, a time-out, a 5xx or 429) is asked again after a growing
// pause, going on from what the staging file holds; a cancel during a pause
// ends it at once with that failure. A resumed download that does not
// verify is fetched once more from nothing. Throws Failure or Interrupted;
// only a file that fails the final verification is deleted, and a staging
// file with another name (a hard link) is refused before it is written.
aw::UniqueHandle downloadFile(const FeedSession& session, const std::wstring& stagingPath, const ManifestFile& file,
                              const std::atomic<bool>& cancelFlag, const DownloadProgress& progress,
                              const DownloadOptions& options = {});

}  // namespace aw::update
