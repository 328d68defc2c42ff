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

// Told how many bytes of the file in hand the staging file holds, after
// every write and once when a download starts or finds its file complete.
using DownloadProgress = std::function<void(std::uint64_t fileBytes)>;

// Returns once `stagingPath` holds exactly the listed bytes, with the file
// held (holdFile) since that last verification: moved through the returned
// handle, it is the file that was verified. Throws Failure or Interrupted;
// only a file that fails the final verification is deleted, and a staging
// file with another name (a hard link) is refused before it is written.
// With `verified`, a complete staging file recorded there as a staged
// download under its present identity is not read again, and a verified
// download is recorded.
aw::UniqueHandle downloadFile(const FeedSession& session, const std::wstring& stagingPath, const ManifestFile& file,
                              const std::atomic<bool>& cancelFlag, const DownloadProgress& progress,
                              VerifiedFiles* verified = nullptr);

}  // namespace aw::update
