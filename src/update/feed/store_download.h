// Bringing a release file in from the feed's compressed stores
// (update/manifest/chunk_store.h): a small file's one frame, a large file's
// frames from its store after its index, built with the chunks the old
// files hold, or its solid store whole. Every frame is decoded to exactly
// what it stands for and every chunk checked against its digest before it
// is written; a store that fails any check leaves the file to come raw,
// going on from what was written. Internal to update/feed: download.cpp
// calls it before the raw download.
#pragma once

#include "common/unique_resource.h"
#include "update/feed/chunk_reuse.h"
#include "update/feed/download.h"
#include "update/feed/download_transfer.h"
#include "update/manifest/release_manifest.h"
#include "update/manifest/verified_files.h"

#include <atomic>
#include <memory>
#include <string>

namespace aw::update {

struct FeedSession;

// What a download has learnt of the file's store, kept across its retries.
struct StoreUse {
    // The whole store's build, where the plan made none.
    std::unique_ptr<ChunkBuild> own;
    bool indexAsked = false;
    // The store failed, or a build from it did: the file comes raw.
    bool refused = false;
};

// The file from its store, or an empty handle where the raw download must
// go on (what was written stays a start of the file).
aw::UniqueHandle fetchFromStore(const FeedSession& session, const std::wstring& stagingPath, const ManifestFile& file,
                                const std::atomic<bool>& cancelFlag, const DownloadProgress& progress,
                                const DownloadOptions& options, VerifiedFiles& files, transfer::DownloadRecord& record,
                                StoreUse& store);

}  // namespace aw::update
