// Bringing a release's files into the state directory: staging files named
// by their place in the candidate manifest, fetched by content hash, resumed
// where an earlier attempt stopped, and kept only when they verify.
#pragma once

#include "update/feed/update_plan.h"
#include "update/manifest/release_manifest.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace LauncherUpdate {

class ReleaseKey;
class UpdateController;
struct FeedSession;

inline constexpr wchar_t kCandidateRecord[] = L"candidate.manifest";

// "parts\<index>.part" in the state directory: the staged download of the
// candidate manifest's file at that index.
std::wstring partPath(const std::wstring& installRoot, std::uint64_t fileIndex, bool create);

// 0 for a missing file. Throws Failure.
std::uint64_t fileSizeOrZero(const std::wstring& path);

// Where a download reports how far it got: the controller's bytesDone
// becomes base plus the bytes of the file in hand.
struct DownloadProgress {
    UpdateController& controller;
    std::uint64_t base = 0;

    void report(std::uint64_t fileBytes) const;
};

// Keeps staged downloads that belong to `latest` and drops those of any other
// release, then records `latest` as the candidate. Throws Failure.
void prepareDownloadStaging(const std::wstring& installRoot, const ReleaseManifest& latest, const ReleaseKey& key);

// Refuses to start when the install volume cannot hold what remains to be
// written. `launcherFile` is null when the launcher is not included.
void checkDiskSpace(const std::wstring& installRoot, const ReleaseManifest& latest, const UpdatePlan& plan,
                    const ManifestFile* launcherFile);

// Bytes available to this user on the volume that holds `folder`; throws
// Failure. The system's answer unless a test put its own in place for its
// scope, to stand at exactly the needed free bytes (set up before the
// engine runs, removed after it stopped).
using FreeSpaceQuery = std::uint64_t (*)(const std::wstring& folder);
class ScopedFreeSpaceQuery {
public:
    explicit ScopedFreeSpaceQuery(FreeSpaceQuery query) noexcept;
    ~ScopedFreeSpaceQuery();
    ScopedFreeSpaceQuery(const ScopedFreeSpaceQuery&) = delete;
    ScopedFreeSpaceQuery& operator=(const ScopedFreeSpaceQuery&) = delete;

private:
    FreeSpaceQuery previous_;
};

// Returns once `stagingPath` holds exactly the listed bytes. Throws Failure
// or Interrupted; only a file that fails the final verification is deleted.
void downloadFile(const FeedSession& session, const std::wstring& stagingPath, const ManifestFile& file,
                  const std::atomic<bool>& cancelFlag, const DownloadProgress& progress);

}  // namespace LauncherUpdate
