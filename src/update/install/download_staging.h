// Getting the state directory ready for an install's downloads: staged files
// of another release dropped, the candidate recorded, and room on the disk
// for what remains to be written.
#pragma once

#include "update/install/update_plan.h"
#include "update/manifest/release_manifest.h"

#include <cstdint>
#include <string>
#include <vector>

namespace aw::update {

class ReleaseKey;

// Keeps staged downloads that belong to `latest` and drops those of any other
// release, then records `latest` as the candidate. Throws Failure.
void prepareDownloadStaging(const std::wstring& installRoot, const ReleaseManifest& latest, const ReleaseKey& key);

// Refuses to start when the install volume cannot hold what remains to be
// written. `launcherFile` is null when the launcher is not included.
void checkDiskSpace(const std::wstring& installRoot, const ReleaseManifest& latest, const UpdatePlan& plan,
                    const ManifestFile* launcherFile);

// The old files an install may build new ones from: the game files the
// plan replaces or deletes, as they are on disk, where they are large
// enough to have been cut into chunks.
std::vector<std::wstring> chunkSourcesOf(const std::wstring& installRoot, const UpdatePlan& plan);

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

}  // namespace aw::update
