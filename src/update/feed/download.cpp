#include "update/feed/download.h"

#include "common/unique_resource.h"
#include "update/feed/feed_config.h"
#include "update/feed/https_transport.h"
#include "update/install/failure.h"
#include "update/install/file_operations.h"
#include "update/install/install_lock.h"
#include "update/install/update_controller.h"
#include "update/manifest/file_hash.h"
#include "update/manifest/release_key.h"
#include "update/manifest/signed_manifest.h"
#include "update/selfupdate/launcher_staging.h"

#include <algorithm>
#include <memory>
#include <string>

namespace LauncherUpdate {

namespace {

// One buffer carries the whole body, straight to the file.
constexpr DWORD kTransferBufferBytes = 262144;

// Room for the journal, the manifests and what the file system needs
// besides the files themselves.
constexpr std::uint64_t kDiskReserveBytes = 2097152;

std::uint64_t systemFreeSpace(const std::wstring& folder)
{
    // A directory, named with its trailing separator as the call asks for
    // network shares.
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExW(toLongPath(joinPath(folder, L"")).c_str(), &available, nullptr, nullptr)) {
        raiseWindowsFailure(L"无法检查更新磁盘空间", ::GetLastError());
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

std::wstring widen(std::string_view ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
}

// Cuts the staging file at `length`, or lengthens it with nothing; the
// next write goes there.
void endFileAt(HANDLE file, std::uint64_t length)
{
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(length);
    if (!::SetFilePointerEx(file, position, nullptr, FILE_BEGIN) || !::SetEndOfFile(file)) {
        raiseWindowsFailure(L"无法准备下载文件", ::GetLastError());
    }
}

// Sends the request for `file` from `offset` on and judges the answer
// before a byte of the staging file changes. Returns where the body starts.
std::uint64_t requestBody(HINTERNET request, const ManifestFile& file, std::uint64_t offset)
{
    const std::uint32_t status = sendFeedRequest(request, offset);
    if (status == 200) {
        // The server ignored the range (or none was asked): the whole file comes.
        offset = 0;
    } else if (status == 206 && offset > 0) {
        const std::wstring expected = L"bytes " + std::to_wstring(offset) + L"-" + std::to_wstring(file.size - 1) +
                                      L"/" + std::to_wstring(file.size);
        if (queryResponseHeader(request, WINHTTP_QUERY_CONTENT_RANGE) != expected) {
            raiseFailure(L"服务器返回的续传范围无效。");
        }
    } else {
        raiseFailure(L"游戏更新文件暂不可用（HTTP " + std::to_wstring(status) + L"）。");
    }
    const std::wstring length = queryResponseHeader(request, WINHTTP_QUERY_CONTENT_LENGTH);
    if (!length.empty() && length != std::to_wstring(file.size - offset)) {
        raiseFailure(L"服务器返回的文件大小与清单不符。");
    }
    return offset;
}

// Copies the body to the staging file, which already ends at `position`.
void receiveBody(HINTERNET request, HANDLE staging, const ManifestFile& file, std::uint64_t position,
                 const std::atomic<bool>& cancelFlag, const DownloadProgress& progress)
{
    // No larger than what is still to come, plus the one byte that shows a
    // body running past the listed size in the same read: a fresh 256 KiB
    // buffer costs a small file more in page faults than its transfer.
    const auto bufferBytes =
        static_cast<DWORD>(std::min<std::uint64_t>(file.size - position + 1, kTransferBufferBytes));
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(bufferBytes);
    for (;;) {
        throwIfCancelled(cancelFlag);
        DWORD read = 0;
        if (!::WinHttpReadData(request, buffer.get(), bufferBytes, &read)) {
            raiseTransportError();
        }
        if (read == 0) {
            break;
        }
        position += read;
        // Bytes the manifest does not vouch for never reach the disk.
        if (position > file.size) {
            raiseFailure(L"服务器返回的文件超过预期大小。");
        }
        DWORD written = 0;
        if (!::WriteFile(staging, buffer.get(), read, &written, nullptr)) {
            raiseWindowsFailure(L"无法写入更新文件", ::GetLastError());
        }
        if (written != read) {
            // A short write reports success without an error of its own.
            raiseWindowsFailure(L"无法写入更新文件", ERROR_WRITE_FAULT);
        }
        progress.report(position);
    }
    if (position != file.size) {
        raiseFailure(L"下载中断。重新检查更新可继续下载。");
    }
}

}  // namespace

std::wstring partPath(const std::wstring& installRoot, std::uint64_t fileIndex, bool create)
{
    return statePath(installRoot, L"parts\\" + std::to_wstring(fileIndex) + L".part", create);
}

std::uint64_t fileSizeOrZero(const std::wstring& path)
{
    if (!pathExists(path)) {
        return 0;
    }
    // Reading attributes only: a staging file another handle holds without
    // sharing can still be measured.
    aw::UniqueHandle file(::CreateFileW(toLongPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
    if (!file) {
        raiseWindowsFailure(L"无法打开更新所需的文件", ::GetLastError());
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size)) {
        raiseWindowsFailure(L"无法读取文件大小", ::GetLastError());
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

void DownloadProgress::report(std::uint64_t fileBytes) const
{
    controller.setBytesDone(base + fileBytes);
}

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

void checkDiskSpace(const std::wstring& installRoot, const ReleaseManifest& latest, const UpdatePlan& plan,
                    const ManifestFile* launcherFile)
{
    std::uint64_t need = kDiskReserveBytes;
    if (launcherFile != nullptr) {
        need += bytesStillNeeded(launcherFile->size,
                                 fileSizeOrZero(statePath(installRoot, kLauncherStagingFile, false)));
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
        raiseFailure(L"磁盘空间不足。腾出空间后重试。");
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

void downloadFile(const FeedSession& session, const std::wstring& stagingPath, const ManifestFile& file,
                  const std::atomic<bool>& cancelFlag, const DownloadProgress& progress)
{
    // A file completed by an earlier attempt costs one local hash and no
    // traffic.
    if (fileMatches(stagingPath, file, cancelFlag)) {
        progress.report(file.size);
        return;
    }

    aw::UniqueHandle staging(::CreateFileW(toLongPath(stagingPath).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                           nullptr, OPEN_ALWAYS, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!staging) {
        raiseWindowsFailure(L"无法打开更新所需的文件", ::GetLastError());
    }
    LARGE_INTEGER stagedSize{};
    if (!::GetFileSizeEx(staging.get(), &stagedSize)) {
        raiseWindowsFailure(L"无法读取文件大小", ::GetLastError());
    }
    const auto staged = static_cast<std::uint64_t>(stagedSize.QuadPart);

    if (file.size == 0) {
        endFileAt(staging.get(), 0);
        progress.report(0);
    } else {
        // A staging file as long as the file, or longer, that did not match
        // holds wrong bytes somewhere: it is fetched again from the start.
        const std::uint64_t resumeFrom = staged < file.size ? staged : 0;
        aw::UniqueWinHttpHandle request =
            openFeedRequest(session, std::wstring(kFeedFilesFolder) + L"/" + widen(file.sha256Hex));
        const std::uint64_t offset = requestBody(request.get(), file, resumeFrom);
        throwIfCancelled(cancelFlag);
        endFileAt(staging.get(), offset);
        progress.report(offset);
        receiveBody(request.get(), staging.get(), file, offset, cancelFlag, progress);
    }

    if (!::FlushFileBuffers(staging.get())) {
        raiseWindowsFailure(L"无法保存更新文件", ::GetLastError());
    }
    staging.reset();
    if (!fileMatches(stagingPath, file, cancelFlag)) {
        // The next attempt must start from nothing, not resume wrong bytes.
        deleteFileIfPresent(stagingPath);
        raiseFailure(L"下载文件校验失败。请重新下载更新。");
    }
}

}  // namespace LauncherUpdate
