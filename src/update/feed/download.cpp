#include "update/feed/download.h"

#include "common/unique_resource.h"
#include "update/core/failure.h"
#include "update/core/file_operations.h"
#include "update/core/small_file.h"
#include "update/feed/feed_config.h"
#include "update/feed/https_transport.h"
#include "update/feed/winhttp_library.h"
#include "update/manifest/file_hash.h"

#include <algorithm>
#include <memory>
#include <string>

namespace aw::update {

namespace {

// One buffer carries the whole body, straight to the file.
constexpr DWORD kTransferBufferBytes = 262144;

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
        if (!winHttp().readData(request, buffer.get(), bufferBytes, &read)) {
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
        progress(position);
    }
    if (position != file.size) {
        raiseFailure(L"下载中断。重新检查更新可继续下载。");
    }
}

}  // namespace

aw::UniqueHandle downloadFile(const FeedSession& session, const std::wstring& stagingPath, const ManifestFile& file,
                              const std::atomic<bool>& cancelFlag, const DownloadProgress& progress,
                              VerifiedFiles* verified)
{
    VerifiedFiles noRecord;
    VerifiedFiles& files = verified != nullptr ? *verified : noRecord;
    // An attempt that ended between its last write and its flush may have
    // left a complete file that is only in the system's cache; it is moved
    // into the game as it is found, so it is flushed before it can count.
    if (file.size > 0 && fileSizeOrZero(stagingPath) == file.size) {
        flushToDisk(openForWriting(stagingPath, 0).get());
    }
    // A file completed by an earlier attempt costs one local hash and no
    // traffic.
    if (aw::UniqueHandle complete =
            files.holdMatchingFile(stagingPath, VerifiedPlace::StagedDownload, file, cancelFlag, false)) {
        progress(file.size);
        return complete;
    }

    aw::UniqueHandle staging = openForWriting(stagingPath, FILE_FLAG_SEQUENTIAL_SCAN);
    LARGE_INTEGER stagedSize{};
    if (!::GetFileSizeEx(staging.get(), &stagedSize)) {
        raiseWindowsFailure(L"无法读取文件大小", ::GetLastError());
    }
    const auto staged = static_cast<std::uint64_t>(stagedSize.QuadPart);

    if (file.size == 0) {
        endFileAt(staging.get(), 0);
        progress(0);
    } else {
        // A staging file as long as the file, or longer, that did not match
        // holds wrong bytes somewhere: it is fetched again from the start.
        const std::uint64_t resumeFrom = staged < file.size ? staged : 0;
        aw::UniqueWinHttpHandle request =
            openFeedRequest(session, std::wstring(kFeedFilesFolder) + L"/" + widen(file.sha256Hex));
        const std::uint64_t offset = requestBody(request.get(), file, resumeFrom);
        throwIfCancelled(cancelFlag);
        endFileAt(staging.get(), offset);
        progress(offset);
        receiveBody(request.get(), staging.get(), file, offset, cancelFlag, progress);
    }

    flushToDisk(staging.get());
    staging.reset();
    // Verified through the handle that will move it, not the one that wrote
    // it: whatever happened at the name in between, what is held now is what
    // was checked.
    aw::UniqueHandle held = files.holdMatchingFile(stagingPath, VerifiedPlace::StagedDownload, file, cancelFlag, true);
    if (!held) {
        // The next attempt must start from nothing, not resume wrong bytes.
        deleteFileIfPresent(stagingPath);
        raiseFailure(L"下载文件校验失败。请重新下载更新。");
    }
    return held;
}

}  // namespace aw::update
