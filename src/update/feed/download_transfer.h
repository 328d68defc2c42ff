// What every way of bringing a release file into its staging file shares
// (a raw download, a build from chunks, a store's frames): the support
// log's record of one download, the judging of an answer's status, range
// and length, the body's reading loop, and the staging file's own
// operations. Internal to update/feed: download.cpp and store_download.cpp.
#pragma once

#include "common/support_log.h"
#include "update/core/failure.h"
#include "update/feed/download.h"
#include "update/feed/https_transport.h"
#include "update/feed/transfer_retry.h"
#include "update/feed/winhttp_library.h"
#include "update/manifest/release_manifest.h"

#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace aw::update::transfer {

// What one download did, for its line in the support log.
struct DownloadRecord {
    const std::string* label = nullptr;
    const char* how = "whole";
    std::uint64_t requests = 0;
    std::uint64_t ranges = 0;
    std::uint64_t fetchedBytes = 0;
    std::uint64_t reusedBytes = 0;
    std::uint64_t resumedFrom = 0;
    const char* wholeBecause = nullptr;  // a build or store given up for the raw file
    std::uint64_t retries = 0;

    // One "download.request" line: the range asked ([from, to), to 0 for
    // the rest), the answer's status and the time it took.
    void request(std::uint64_t from, std::uint64_t to, std::uint32_t status, ULONGLONG started);
};

// One buffer carries the whole body, straight to the file.
inline constexpr DWORD kTransferBufferBytes = 262144;

// Cuts the staging file at `length`, or lengthens it with nothing; the
// next write goes there.
void endFileAt(HANDLE file, std::uint64_t length);

std::uint64_t sizeOf(HANDLE staging);

// "files/<sha256>" and a suffix, below the feed's base path.
std::wstring remoteName(const ManifestFile& file, std::string_view suffix = {});

// Which bytes of the file an answer's body holds: [start, end).
struct BodyBytes {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// Asks for bytes [from, to) of a feed file of `total` bytes (a range unless
// that is the whole file) and judges the answer before a byte of the
// staging file changes: a 206 must carry exactly that range, a 200 is the
// whole file (a server may ignore a range), and a Content-Length, where
// there is one, must be the body's exact length. Any other status throws
// `refused`.
BodyBytes requestBody(HINTERNET request, std::uint64_t total, std::uint64_t from, std::uint64_t to,
                      DownloadRecord& record, FailureKind refused = FailureKind::FileUnavailable);

// Reads the body to its end in reads of at most `bufferBytes`, counting
// every byte as fetched and handing each read to `take`, within one read of
// a cancel.
template <typename Take>
void readBody(HINTERNET request, DWORD bufferBytes, const std::atomic<bool>& cancelFlag, const DownloadOptions& options,
              DownloadRecord& record, Take&& take)
{
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(bufferBytes);
    for (;;) {
        throwIfCancelled(cancelFlag);
        DWORD read = 0;
        if (!winHttp().readData(request, buffer.get(), bufferBytes, &read)) {
            raiseTransportError();
        }
        if (read == 0) {
            return;
        }
        if (options.fetched) {
            options.fetched(read);
        }
        record.fetchedBytes += read;
        take(buffer.get(), read);
    }
}

// Copies the body to the staging file, which already ends at `position`,
// up to `end`: the file's size, or the end of the range asked.
void receiveBody(HINTERNET request, HANDLE staging, std::uint64_t position, std::uint64_t end,
                 const std::atomic<bool>& cancelFlag, const DownloadProgress& progress, const DownloadOptions& options,
                 DownloadRecord& record);

// Copies `length` bytes from `offset` of an old file the plan holds, or of
// the staging file itself (an earlier chunk), to the end of the staging
// file, which is at `position`. False when the file was not held or reads
// shorter than it was scanned.
bool copyFromSource(HANDLE source, std::uint64_t offset, std::uint64_t length, HANDLE staging, unsigned char* buffer,
                    std::uint64_t& position, const std::atomic<bool>& cancelFlag, const DownloadProgress& progress,
                    DownloadRecord& record);

}  // namespace aw::update::transfer
