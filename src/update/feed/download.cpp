#include "update/feed/download.h"

#include "common/support_log.h"
#include "common/unique_winhttp.h"
#include "update/core/durable_steps.h"
#include "update/core/failure.h"
#include "update/core/file_operations.h"
#include "update/core/small_file.h"
#include "update/feed/download_transfer.h"
#include "update/feed/https_transport.h"
#include "update/feed/store_download.h"
#include "update/feed/transfer_retry.h"
#include "update/manifest/chunk_store.h"

#include <memory>
#include <string>

namespace aw::update {

using transfer::DownloadRecord;
using transfer::endFileAt;
using transfer::receiveBody;
using transfer::remoteName;
using transfer::requestBody;
using transfer::sizeOf;

namespace {

aw::UniqueHandle fetchFile(const FeedSession& session, const std::wstring& stagingPath, const ManifestFile& file,
                           const std::atomic<bool>& cancelFlag, const DownloadProgress& progress,
                           const DownloadOptions& options, DownloadRecord& record, StoreUse& store)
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
    const bool storesMissing = options.storesMissing != nullptr && options.storesMissing->load();
    if ((options.useStores || options.build != nullptr) && !store.refused && !storesMissing &&
        file.size >= kMinStoredFileSize) {
        if (aw::UniqueHandle built =
                fetchFromStore(session, stagingPath, file, cancelFlag, progress, options, files, record, store)) {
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
            offset = requestBody(request.get(), file.size, resumeFrom, file.size, record).start;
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
    StoreUse store;
    const ULONGLONG started = ::GetTickCount64();
    // One line whatever the end, written as the download leaves.
    const auto logEnd = [&](const char* outcome, const Failure* failure) {
        LogFields fields;
        fields.add("file", label).add("path", file.path).add("size", file.size).add("how", record.how);
        fields.add("outcome", outcome).add("requests", record.requests).add("fetched", record.fetchedBytes);
        if (record.resumedFrom > 0) {
            fields.add("resumed-from", record.resumedFrom);
        }
        if (options.build != nullptr || record.ranges > 0) {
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
            [&] { return fetchFile(session, stagingPath, file, cancelFlag, progress, options, record, store); },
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
