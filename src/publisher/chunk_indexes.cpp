/*
 * Makes, stores and checks the chunk indexes of a game release's large files. A new index starts
 * at openMatchingFile, whose verified, rewound handle indexOpenFile reads on to cut the chunks;
 * storeIndex then encodes the result and puts it in the store. readStoredIndex goes the other way,
 * and chunkIndexProblems runs it over a whole release. The steps share only the handle's file
 * position, so they must run in that order on one handle.
 */
#include "publisher/chunk_indexes.h"

#include "common/unique_resource.h"
#include "publisher/console_output.h"
#include "publisher/feed_files.h"
#include "update/core/file_operations.h"
#include "update/manifest/file_chunks.h"
#include "update/manifest/file_hash.h"

#include <windows.h>

#include <atomic>

namespace aw::publisher {

using aw::update::ChunkIndex;
using aw::update::ManifestFile;

namespace {

// The publisher is never cancelled.
const std::atomic<bool> kNeverCancelled{false};

std::wstring indexWhat(const ManifestFile& entry)
{
    return L"files/" + widenAscii(entry.sha256Hex) + widenAscii(aw::update::kChunkIndexSuffix);
}

}  // namespace

bool getsChunkIndex(aw::update::ManifestKind kind, const ManifestFile& file)
{
    // The bound is inclusive: a game file of exactly kMinChunkedFileSize bytes gets an index, one
    // a byte shorter does not.
    return kind == aw::update::ManifestKind::GameManifest && file.size >= aw::update::kMinChunkedFileSize;
}

void rewindFeedFile(HANDLE file, const std::wstring& what)
{
    const LARGE_INTEGER start{};
    if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) {
        raiseSystemError(L"cannot read the feed's " + what, ::GetLastError());
    }
}

aw::UniqueHandle openMatchingFile(const std::wstring& file, const std::wstring& what, const ManifestFile& entry)
{
    aw::UniqueHandle handle = openFeedFile(file, what);
    // The size is compared first, so a file of another length is turned away without being hashed.
    if (!handle || feedFileSize(handle.get(), what) != entry.size) {
        return {};
    }
    const bool matches = inContext(L"cannot read the feed's " + what, [&] {
        return aw::update::hashFileOfSize(handle.get(), entry.size, kNeverCancelled) == entry.sha256;
    });
    if (!matches) {
        return {};
    }
    // Hashing moved this handle's position past the content; without the rewind, indexOpenFile
    // would start there and find the file ended early.
    rewindFeedFile(handle.get(), what);
    return handle;
}

ChunkIndex indexOpenFile(HANDLE file, const std::wstring& what, const ManifestFile& entry)
{
    return inContext(L"cannot read the feed's " + what, [&] {
        ChunkIndex index = aw::update::indexOpenFile(file, entry.size, aw::update::kDefaultChunking, kNeverCancelled);
        // The file cannot change while it is held, so a short cut is a
        // fault of the disk, not a file to describe.
        if (index.fileSize != entry.size) {
            raisePublishError(L"it ended early");
        }
        return index;
    });
}

// Missing, too long and undecodable all come back as an empty result, so a caller that must tell
// them apart has to look for the file itself.
std::optional<ChunkIndex> readStoredIndex(const std::wstring& feedFolder, const ManifestFile& entry)
{
    const std::wstring what = indexWhat(entry);
    const aw::UniqueHandle file = openFeedFile(chunkIndexPath(feedFolder, entry.sha256Hex), what);
    if (!file) {
        return std::nullopt;
    }
    const std::uint64_t size = feedFileSize(file.get(), what);
    // Longer than any index of that file could be: not worth reading.
    if (size > aw::update::maxChunkIndexBytes(entry.size)) {
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    readFeedBytes(file.get(), bytes.data(), bytes.size(), what);
    return aw::update::decodeChunkIndex(bytes, entry.size);
}

void storeIndex(const std::wstring& feedFolder, const ManifestFile& entry, const ChunkIndex& index)
{
    // place() comes last: if encoding or writing throws, it is not reached and the index does not
    // get its final name.
    PendingFile file(chunkIndexPath(feedFolder, entry.sha256Hex), indexWhat(entry));
    file.write(aw::update::encodeChunkIndex(index));
    file.place();
}

std::vector<std::wstring> chunkIndexProblems(const std::wstring& feedFolder, const aw::update::ReleaseManifest& release)
{
    std::vector<std::wstring> problems;
    for (const ManifestFile& file : release.files) {
        // The kind is fixed here, which leaves the size as the only test.
        if (!getsChunkIndex(aw::update::ManifestKind::GameManifest, file)) {
            continue;
        }
        const std::wstring what = indexWhat(file) + L" for " + widenAscii(file.path);
        const std::wstring consequence = L"; launchers of earlier builds download that file whole";
        // Existence is tested first because readStoredIndex gives the same empty result for a
        // missing index as for a damaged one. An index that cannot be read throws out of the loop
        // instead of adding a sentence.
        if (!aw::update::pathExists(chunkIndexPath(feedFolder, file.sha256Hex))) {
            problems.push_back(what + L" is missing" + consequence);
        } else if (!readStoredIndex(feedFolder, file)) {
            problems.push_back(what + L" does not decode for a file of " + std::to_wstring(file.size) + L" bytes" +
                               consequence);
        }
    }
    return problems;
}

}  // namespace aw::publisher
