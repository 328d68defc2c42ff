#include "update/feed/download_transfer.h"

#include "update/core/durable_steps.h"
#include "update/core/file_operations.h"
#include "update/feed/feed_config.h"

#include <algorithm>
#include <optional>

namespace aw::update::transfer {

namespace {

std::wstring widen(std::string_view ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
}

}  // namespace

void DownloadRecord::request(std::uint64_t from, std::uint64_t to, std::uint32_t status, ULONGLONG started)
{
    ++requests;
    LogFields fields;
    fields.add("file", *label)
        .add("range", to == 0 ? std::to_string(from) + "-" : std::to_string(from) + "-" + std::to_string(to - 1));
    fields.add("status", status).add("ms", ::GetTickCount64() - started);
    logEvent("download.request", fields);
}

// Cuts the staging file at `length`, or lengthens it with nothing; the
// next write goes there.
void endFileAt(HANDLE file, std::uint64_t length)
{
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(length);
    if (!::SetFilePointerEx(file, position, nullptr, FILE_BEGIN) || !::SetEndOfFile(file)) {
        raiseWindowsFailure(FailureKind::PrepareDownloadFile, ::GetLastError());
    }
}

std::uint64_t sizeOf(HANDLE staging)
{
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(staging, &size)) {
        raiseWindowsFailure(FailureKind::ReadFileSize, ::GetLastError());
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

std::wstring remoteName(const ManifestFile& file, std::string_view suffix)
{
    return std::wstring(kFeedFilesFolder) + L"/" + widen(file.sha256Hex) + widen(suffix);
}

// Asks for bytes [from, to) of a feed file of `total` bytes (a range unless
// that is the whole file) and judges the answer before a byte of the
// staging file changes: a 206 must carry exactly that range, a 200 is the
// whole file (a server may ignore a range), and a Content-Length, where
// there is one, must be the body's exact length. Any other status throws
// `refused`.
BodyBytes requestBody(HINTERNET request, std::uint64_t total, std::uint64_t from, std::uint64_t to,
                      DownloadRecord& record, FailureKind refused)
{
    const bool ranged = from > 0 || to < total;
    const ULONGLONG started = ::GetTickCount64();
    const std::uint32_t status =
        sendFeedRequest(request, from, to < total ? std::optional<std::uint64_t>(to - 1) : std::nullopt);
    record.request(from, to < total ? to : 0, status, started);
    BodyBytes body{from, to};
    if (status == 200) {
        body = BodyBytes{0, total};
    } else if (status == 206 && ranged) {
        const std::wstring expected =
            L"bytes " + std::to_wstring(from) + L"-" + std::to_wstring(to - 1) + L"/" + std::to_wstring(total);
        if (queryResponseHeader(request, WINHTTP_QUERY_CONTENT_RANGE) != expected) {
            raiseFailure(FailureKind::ResumeRangeInvalid);
        }
    } else {
        raiseStatusFailure(request, status, refused);
    }
    const std::wstring length = queryResponseHeader(request, WINHTTP_QUERY_CONTENT_LENGTH);
    if (!length.empty() && length != std::to_wstring(body.end - body.start)) {
        raiseFailure(FailureKind::ServedSizeMismatch);
    }
    return body;
}

// Copies the body to the staging file, which already ends at `position`,
// up to `end`: the file's size, or the end of the range asked.
void receiveBody(HINTERNET request, HANDLE staging, std::uint64_t position, std::uint64_t end,
                 const std::atomic<bool>& cancelFlag, const DownloadProgress& progress, const DownloadOptions& options,
                 DownloadRecord& record)
{
    // No larger than what is still to come, plus the one byte that shows a
    // body running past its end in the same read: a fresh 256 KiB buffer
    // costs a small file more in page faults than its transfer.
    const auto bufferBytes = static_cast<DWORD>(std::min<std::uint64_t>(end - position + 1, kTransferBufferBytes));
    readBody(request, bufferBytes, cancelFlag, options, record, [&](const unsigned char* bytes, DWORD read) {
        position += read;
        // Bytes the manifest does not vouch for never reach the disk.
        if (position > end) {
            raiseFailure(FailureKind::ServedFileTooLong);
        }
        writeAll(staging, bytes, read);
        progress(position);
    });
    if (position != end) {
        // The connection ended early without an error of its own: asked
        // again, the download goes on from here.
        raiseTransientFailure(Failure{FailureKind::DownloadInterrupted}, "cut-short");
    }
}

bool copyFromSource(HANDLE source, std::uint64_t offset, std::uint64_t length, HANDLE staging, unsigned char* buffer,
                    std::uint64_t& position, const std::atomic<bool>& cancelFlag, const DownloadProgress& progress,
                    DownloadRecord& record)
{
    const bool withinStaging = source == staging;
    if (source == nullptr) {
        return false;
    }
    while (length > 0) {
        throwIfCancelled(cancelFlag);
        // Within the staging file, never beyond what is written: a run may
        // copy a chunk it has just written (content repeated back to back).
        if (withinStaging && offset >= position) {
            return false;
        }
        const auto want = static_cast<DWORD>(
            std::min<std::uint64_t>({length, kTransferBufferBytes, withinStaging ? position - offset : length}));
        // At its own offset: the builds of a batch share the held file.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD read = 0;
        if (!::ReadFile(source, buffer, want, &read, &at) || read != want) {
            return false;
        }
        noteFileRead(source, read);
        if (withinStaging) {
            // A read at an offset moves the file's pointer: the next write
            // goes where the file ends.
            LARGE_INTEGER end{};
            end.QuadPart = static_cast<LONGLONG>(position);
            if (!::SetFilePointerEx(staging, end, nullptr, FILE_BEGIN)) {
                raiseWindowsFailure(FailureKind::PrepareDownloadFile, ::GetLastError());
            }
        }
        writeAll(staging, buffer, read);
        record.reusedBytes += read;
        offset += read;
        length -= read;
        position += read;
        progress(position);
    }
    return true;
}

}  // namespace aw::update::transfer
