#include "update/install/download_staging.h"

#include "update/core/failure.h"
#include "update/core/file_operations.h"
#include "update/core/small_file.h"
#include "update/core/state_directory.h"
#include "update/manifest/chunk_index.h"
#include "update/manifest/signed_manifest.h"

#include <windows.h>

#include <atomic>

namespace aw::update {

namespace {

// Room for the journal, the manifests and what the file system needs
// besides the files themselves.
constexpr std::uint64_t kDiskReserveBytes = 2097152;

std::uint64_t systemFreeSpace(const std::wstring& folder)
{
    // A directory, named with its trailing separator as the call asks for
    // network shares.
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExW(toLongPath(joinPath(folder, L"")).c_str(), &available, nullptr, nullptr)) {
        raiseWindowsFailure(FailureKind::CheckDiskSpace, ::GetLastError());
    }
    return available.QuadPart;
}

std::atomic<FreeSpaceQuery> currentFreeSpaceQuery{&systemFreeSpace};

// What is still to be written for a file of `size` bytes whose staging
// file holds `staged`: a staging file longer than the file is rewritten.
std::uint64_t bytesStillNeeded(std::uint64_t size, std::uint64_t staged)
{
    return staged <= size ? size - staged : size;
}

}  // namespace

void prepareDownloadStaging(const std::wstring& installRoot, const ReleaseManifest& latest, const ReleaseKey& key)
{
    const std::optional<ReleaseManifest> staged =
        loadStoredManifest(installRoot, kCandidateRecord, key, ManifestKind::GameManifest);
    if (staged && signedBody(staged->text) == signedBody(latest.text)) {
        // The same release, perhaps re-signed: its part files are numbered
        // the same way and stay to be resumed.
        return;
    }
    if (staged) {
        // Another release numbers its files differently; its part files
        // would land on the wrong names.
        for (std::uint64_t index = 0; index < staged->files.size(); ++index) {
            deleteFileIfPresent(partPath(installRoot, index, false));
        }
    }
    writeStateFile(installRoot, kCandidateRecord, latest.text);
}

std::vector<std::wstring> chunkSourcesOf(const std::wstring& installRoot, const UpdatePlan& plan)
{
    std::vector<std::wstring> sources;
    for (const PlanAction& action : plan.actions) {
        if (action.op == kAddFile) {
            continue;
        }
        std::wstring path = installFilePath(installRoot, action.path, false);
        if (fileSizeOrZero(path) >= kMinChunkedFileSize) {
            sources.push_back(std::move(path));
        }
    }
    return sources;
}

void checkDiskSpace(const std::wstring& installRoot, const ReleaseManifest& latest, const UpdatePlan& plan,
                    const ManifestFile* launcherFile)
{
    std::uint64_t need = kDiskReserveBytes;
    if (launcherFile != nullptr) {
        need +=
            bytesStillNeeded(launcherFile->size, fileSizeOrZero(statePath(installRoot, kLauncherStagingFile, false)));
        // The replacement keeps two copies of the running launcher: the
        // worker and the backup.
        need += 2 * fileSizeOrZero(safePath(installRoot, kLauncherExecutable, false));
    }
    for (const PlanAction& action : plan.actions) {
        if (action.op == kDeleteFile) {
            continue;
        }
        const ManifestFile& file = latest.files.at(action.fileIndex);
        need += bytesStillNeeded(file.size, fileSizeOrZero(partPath(installRoot, action.fileIndex, false)));
    }
    if (currentFreeSpaceQuery.load()(installRoot) < need) {
        raiseFailure(FailureKind::DiskFull);
    }
}

ScopedFreeSpaceQuery::ScopedFreeSpaceQuery(FreeSpaceQuery query) noexcept
    : previous_(currentFreeSpaceQuery.exchange(query))
{
}

ScopedFreeSpaceQuery::~ScopedFreeSpaceQuery()
{
    currentFreeSpaceQuery.store(previous_);
}

}  // namespace aw::update
