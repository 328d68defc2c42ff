#include "update/feed/download.h"

#include "common/support_log.h"
#include "common/unique_resource.h"
#include "common/unique_winhttp.h"
#include "update/core/durable_steps.h"
#include "update/core/failure.h"
#include "update/core/file_operations.h"
#include "update/core/small_file.h"
#include "update/feed/chunk_reuse.h"
#include "update/feed/feed_config.h"
#include "update/feed/https_transport.h"
#include "update/feed/transfer_retry.h"
#include "update/feed/winhttp_library.h"
#include "update/manifest/file_hash.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

namespace aw::update {

namespace {

// What one download did, for its line in the support log.
struct DownloadRecord {
    const std::string* label = nullptr;
    const char* how = "whole";
    std::uint64_t requests = 0;
    std::uint64_t ranges = 0;
    std::uint64_t fetchedBytes = 0;
    std::uint64_t reusedBytes = 0;
    std::uint64_t resumedFrom = 0;
    const char* wholeBecause = nullptr;  // a build given up for the whole file
    std::uint64_t retries = 0;

    void request(std::uint64_t from, std::uint64_t to, std::uint32_t status, ULONGLONG started)
    {
        ++requests;
        LogFields fields;
        fields.add("file", *label)
            .add("range", to == 0 ? std::to_string(from) + "-" : std::to_string(from) + "-" + std::to_string(to - 1));
        fields.add("status", status).add("ms", ::GetTickCount64() - started);
        logEvent("download.request", fields);
    }
};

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

std::wstring remoteName(const ManifestFile& file)
{
    return std::wstring(kFeedFilesFolder) + L"/" + widen(file.sha256Hex);
}

// Which bytes of the file an answer's body holds: [start, end).
struct BodyBytes {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// Asks for bytes [from, to) of the file (a range unless that is the whole
// file) and judges the answer before a byte of the staging file changes: a
// 206 must carry exactly that range, a 200 is the whole file (a server may
// ignore a range), and a Content-Length, where there is one, must be the
// body's exact length.
BodyBytes requestBody(HINTERNET request, const ManifestFile& file, std::uint64_t from, std::uint64_t to,
                      DownloadRecord& record)
{
    const bool ranged = from > 0 || to < file.size;
    const ULONGLONG started = ::GetTickCount64();
    const std::uint32_t status =
        sendFeedRequest(request, from, to < file.size ? std::optional<std::uint64_t>(to - 1) : std::nullopt);
    record.request(from, to < file.size ? to : 0, status, started);
    BodyBytes body{from, to};
    if (status == 200) {
        body = BodyBytes{0, file.size};
    } else if (status == 206 && ranged) {
        const std::wstring expected =
            L"bytes " + std::to_wstring(from) + L"-" + std::to_wstring(to - 1) + L"/" + std::to_wstring(file.size);
        if (queryResponseHeader(request, WINHTTP_QUERY_CONTENT_RANGE) != expected) {
            raiseFailure(FailureKind::ResumeRangeInvalid);
        }
    } else {
        raiseStatusFailure(request, status, FailureKind::FileUnavailable);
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
        if (options.fetched) {
            options.fetched(read);
        }
        record.fetchedBytes += read;
        position += read;
        // Bytes the manifest does not vouch for never reach the disk.
        if (position > end) {
            raiseFailure(FailureKind::ServedFileTooLong);
        }
        writeAll(staging, buffer.get(), read);
        progress(position);
    }
    if (position != end) {
        // The connection ended early without an error of its own: asked
        // again, the download goes on from here.
        raiseTransientFailure(Failure{FailureKind::DownloadInterrupted}, "cut-short");
    }
}

// Copies `length` bytes from `offset` of an old file the plan holds to the
// end of the staging file. False when the file was not held or reads
// shorter than it was scanned.
bool copyFromSource(HANDLE source, std::uint64_t offset, std::uint64_t length, HANDLE staging, unsigned char* buffer,
                    std::uint64_t& position, const std::atomic<bool>& cancelFlag, const DownloadProgress& progress,
                    DownloadRecord& record)
{
    if (source == nullptr) {
        return false;
    }
    while (length > 0) {
        throwIfCancelled(cancelFlag);
        const auto want = static_cast<DWORD>(std::min<std::uint64_t>(length, kTransferBufferBytes));
        // At its own offset: the builds of a batch share the held file.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD read = 0;
        if (!::ReadFile(source, buffer, want, &read, &at) || read != want) {
            return false;
        }
        noteFileRead(source, read);
        writeAll(staging, buffer, read);
        record.reusedBytes += read;
        offset += read;
        length -= read;
        position += read;
        progress(position);
    }
    return true;
}

enum class BuildOutcome {
    Built,         // from the chunks
    FetchedWhole,  // the feed answered a range with the whole file, which was taken
    Abandoned,     // an old file no longer reads as it was scanned
};

// Builds the file into the staging file, which holds `staged` bytes of it,
// in order: runs of chunks the install holds are copied, runs of the others
// fetched as one range each. The staging file is a start of the file at
// every moment, and stays one when the build is abandoned, for the whole
// download to go on from.
BuildOutcome buildFromChunks(const FeedSession& session, HANDLE staging, std::uint64_t staged, const ManifestFile& file,
                             const ChunkBuild& build, const std::atomic<bool>& cancelFlag,
                             const DownloadProgress& progress, const DownloadOptions& options, DownloadRecord& record)
{
    // As long as the file, or longer, and not the file: wrong bytes somewhere.
    std::uint64_t position = staged < file.size ? staged : 0;
    endFileAt(staging, position);
    progress(position);

    const std::vector<Chunk>& chunks = build.index.chunks;
    const std::vector<ChunkPlace>& places = build.places;
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kTransferBufferBytes);
    std::size_t i = 0;
    std::uint64_t chunkStart = 0;
    while (i < chunks.size() && chunkStart + chunks[i].length <= position) {
        chunkStart += chunks[i].length;
        ++i;
    }
    while (i < chunks.size()) {
        throwIfCancelled(cancelFlag);
        const bool local = places[i].source != ChunkPlace::kFromFeed;
        // A run: chunks from the feed side by side, or chunks that follow
        // one another in one old file.
        std::size_t j = i + 1;
        std::uint64_t runEnd = chunkStart + chunks[i].length;
        for (; j < chunks.size(); ++j) {
            const ChunkPlace& before = places[j - 1];
            const ChunkPlace& next = places[j];
            const bool continues =
                local ? next.source == before.source && next.offset == before.offset + chunks[j - 1].length
                      : next.source == ChunkPlace::kFromFeed;
            if (!continues) {
                break;
            }
            runEnd += chunks[j].length;
        }
        if (local) {
            if (!copyFromSource(build.sources->files[places[i].source].get(),
                                places[i].offset + (position - chunkStart), runEnd - position, staging, buffer.get(),
                                position, cancelFlag, progress, record)) {
                return BuildOutcome::Abandoned;
            }
        } else {
            aw::UniqueWinHttpHandle request = openFeedRequest(session, remoteName(file));
            const BodyBytes body = requestBody(request.get(), file, position, runEnd, record);
            ++record.ranges;
            throwIfCancelled(cancelFlag);
            if (body.start != position || body.end != runEnd) {
                // The whole file instead of the range: reading it costs no more
                // than asking again, and leaves no unread answer on the
                // connection.
                endFileAt(staging, 0);
                progress(0);
                receiveBody(request.get(), staging, 0, file.size, cancelFlag, progress, options, record);
                return BuildOutcome::FetchedWhole;
            }
            receiveBody(request.get(), staging, position, runEnd, cancelFlag, progress, options, record);
            position = runEnd;
        }
        chunkStart = runEnd;
        i = j;
    }
    return BuildOutcome::Built;
}

// The staging file built from the chunks and verified, or an empty handle
// where the whole download must go on: an abandoned build is resumed from
// what it built; a build that does not verify was guided by a wrong index
// and is deleted, so that the file comes whole, once. A whole file the feed
// sent instead counts as that one whole download.
aw::UniqueHandle buildStagingFile(const FeedSession& session, const std::wstring& stagingPath, const ManifestFile& file,
                                  const std::atomic<bool>& cancelFlag, const DownloadProgress& progress,
                                  const DownloadOptions& options, VerifiedFiles& files, DownloadRecord& record)
{
    record.how = "chunks";
    BuildOutcome outcome;
    {
        aw::UniqueHandle staging = openForWriting(stagingPath, FILE_FLAG_SEQUENTIAL_SCAN);
        outcome = buildFromChunks(session, staging.get(), sizeOf(staging.get()), file, *options.build, cancelFlag,
                                  progress, options, record);
        if (outcome == BuildOutcome::Abandoned) {
            record.wholeBecause = "old-file-changed";
            return {};
        }
        if (outcome == BuildOutcome::FetchedWhole) {
            record.how = "whole";
            record.wholeBecause = "feed-sent-whole";
        }
        flushToDisk(staging.get());
    }
    aw::UniqueHandle held = files.holdMatchingFile(stagingPath, VerifiedPlace::StagedDownload, file, cancelFlag, true);
    if (!held) {
        deleteFileIfPresent(stagingPath);
        record.wholeBecause = "build-did-not-verify";
        if (outcome == BuildOutcome::FetchedWhole) {
            raiseFailure(FailureKind::DownloadDidNotVerify);
        }
    }
    return held;
}

aw::UniqueHandle fetchFile(const FeedSession& session, const std::wstring& stagingPath, const ManifestFile& file,
                           const std::atomic<bool>& cancelFlag, const DownloadProgress& progress,
                           const DownloadOptions& options, DownloadRecord& record)
{
    VerifiedFiles noRecord;
    VerifiedFiles& files = options.verified != nullptr ? *options.verified : noRecord;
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
        record.how = "already-staged";
        return complete;
    }
    if (options.build != nullptr) {
        if (aw::UniqueHandle built =
                buildStagingFile(session, stagingPath, file, cancelFlag, progress, options, files, record)) {
            return built;
        }
        record.how = "whole";
    }

    // A resumed download that does not verify may have built on bytes that
    // were wrong before it resumed: it is fetched once more from nothing.
    for (bool fromNothing = false;; fromNothing = true) {
        aw::UniqueHandle staging = openForWriting(stagingPath, FILE_FLAG_SEQUENTIAL_SCAN);
        const std::uint64_t staged = sizeOf(staging.get());
        std::uint64_t offset = 0;
        if (file.size == 0) {
            endFileAt(staging.get(), 0);
            progress(0);
        } else {
            // A staging file as long as the file, or longer, that did not
            // match holds wrong bytes somewhere: it is fetched again from the
            // start.
            const std::uint64_t resumeFrom = staged < file.size ? staged : 0;
            aw::UniqueWinHttpHandle request = openFeedRequest(session, remoteName(file));
            offset = requestBody(request.get(), file, resumeFrom, file.size, record).start;
            record.resumedFrom = offset;
            throwIfCancelled(cancelFlag);
            endFileAt(staging.get(), offset);
            progress(offset);
            receiveBody(request.get(), staging.get(), offset, file.size, cancelFlag, progress, options, record);
        }

        flushToDisk(staging.get());
        staging.reset();
        // Verified through the handle that will move it, not the one that
        // wrote it: whatever happened at the name in between, what is held
        // now is what was checked.
        aw::UniqueHandle held =
            files.holdMatchingFile(stagingPath, VerifiedPlace::StagedDownload, file, cancelFlag, true);
        if (held) {
            return held;
        }
        // The next attempt must start from nothing, not resume wrong bytes.
        deleteFileIfPresent(stagingPath);
        if (offset == 0 || fromNothing) {
            raiseFailure(FailureKind::DownloadDidNotVerify);
        }
        record.wholeBecause = "resumed-did-not-verify";
        logEvent("download.restart", LogFields().add("file", *record.label).add("resumed-from", offset));
    }
}

}  // namespace

aw::UniqueHandle downloadFile(const FeedSession& session, const std::wstring& stagingPath, const ManifestFile& file,
                              const std::atomic<bool>& cancelFlag, const DownloadProgress& progress,
                              const DownloadOptions& options)
{
    const std::string label = options.label.empty() ? std::string("?") : options.label;
    DownloadRecord record;
    record.label = &label;
    const ULONGLONG started = ::GetTickCount64();
    // One line whatever the end, written as the download leaves.
    const auto logEnd = [&](const char* outcome, const Failure* failure) {
        LogFields fields;
        fields.add("file", label).add("path", file.path).add("size", file.size).add("how", record.how);
        fields.add("outcome", outcome).add("requests", record.requests).add("fetched", record.fetchedBytes);
        if (record.resumedFrom > 0) {
            fields.add("resumed-from", record.resumedFrom);
        }
        if (options.build != nullptr) {
            fields.add("reused", record.reusedBytes).add("ranges", record.ranges);
        }
        if (record.retries > 0) {
            fields.add("retries", record.retries);
        }
        if (record.wholeBecause != nullptr) {
            fields.add("whole-because", record.wholeBecause);
        }
        if (failure != nullptr) {
            addFailureFields(fields, *failure);
        }
        fields.add("ms", ::GetTickCount64() - started);
        logEvent("download.end", fields);
    };
    try {
        // A failure that may pass is asked again, going on from what the
        // staging file holds.
        aw::UniqueHandle held = withRetries(
            "download.retry", cancelFlag,
            [&] { return fetchFile(session, stagingPath, file, cancelFlag, progress, options, record); },
            [&] { return record.fetchedBytes + record.reusedBytes; },
            [&](LogFields& fields) {
                ++record.retries;
                fields.add("file", *record.label);
            });
        logEnd("ok", nullptr);
        return held;
    } catch (const Interrupted&) {
        logEnd("stopped", nullptr);
        throw;
    } catch (const Failure& failure) {
        logEnd("failed", &failure);
        throw;
    }
}

}  // namespace aw::update
