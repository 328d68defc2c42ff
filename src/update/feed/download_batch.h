// Bringing many release files into their staging files at once: up to
// kParallelTransfers transfers in flight, each on its own connection of the
// job's feed session and each by the rules of downloadFile, so that one
// file's request round trip and flush overlap the others'.
#pragma once

#include "common/unique_resource.h"
#include "update/feed/download.h"
#include "update/manifest/release_manifest.h"
#include "update/manifest/verified_files.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace aw::update {

struct FeedSession;
struct ChunkBuild;

// Four waits overlap well on a disk whose flush costs milliseconds and a
// feed a round trip away; more would only queue behind the same disk, and
// each costs a transfer buffer and a connection.
inline constexpr std::size_t kParallelTransfers = 4;

struct BatchDownload {
    std::wstring stagingPath;
    const ManifestFile* file = nullptr;
    // The record of verified files to consult and fill, or null.
    VerifiedFiles* verified = nullptr;
    // How to build the file from the install's old files, or null.
    const ChunkBuild* build = nullptr;
    // The file's name in the support log (DownloadOptions::label).
    std::string label{};
    // Fetched from the feed's compressed store where it has one
    // (DownloadOptions::useStores).
    bool useStores{false};
};

// Told the bytes the whole batch's staging files hold, summed over every
// transfer and never less than the time before, and the bytes that came
// from the feed so far.
using BatchProgress = std::function<void(std::uint64_t batchBytes, std::uint64_t fetchedBytes)>;

// Downloads every item, starting them in their order, at most `transfers`
// at once. Returns each item's held file (downloadFile) in the items' order.
// The first failure stops the others within one read; once all have
// stopped, the failure of the lowest index among those that failed is
// thrown, whatever order they failed in. Once `cancelFlag` is set every
// transfer stops within one read and Interrupted is thrown. Every partial
// staging file stays as downloadFile leaves it.
std::vector<aw::UniqueHandle> downloadFiles(const FeedSession& session, const std::vector<BatchDownload>& items,
                                            const std::atomic<bool>& cancelFlag, const BatchProgress& progress,
                                            std::size_t transfers = kParallelTransfers);

}  // namespace aw::update
