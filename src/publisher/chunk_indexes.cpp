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

// Opened to read, with nobody writing it while the handle is held; empty
// when there is no file. Throws PublishError or the engine's Failure.
aw::UniqueHandle openToRead(const std::wstring& path, const std::wstring& what)
{
    if (!aw::update::pathExists(path)) {
        return {};
    }
    aw::UniqueHandle file(::CreateFileW(aw::update::toLongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        raiseSystemError(L"cannot open the feed's " + what, ::GetLastError());
    }
    return file;
}

std::uint64_t sizeOf(HANDLE file, const std::wstring& what)
{
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size)) {
        raiseSystemError(L"cannot read the size of the feed's " + what, ::GetLastError());
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

}  // namespace

bool getsChunkIndex(aw::update::ManifestKind kind, const ManifestFile& file)
{
    return kind == aw::update::ManifestKind::GameManifest && file.size >= aw::update::kMinChunkedFileSize;
}

std::optional<ChunkIndex> indexMatchingFile(const std::wstring& file, const std::wstring& what,
                                            const ManifestFile& entry)
{
    const aw::UniqueHandle handle = openToRead(file, what);
    if (!handle || sizeOf(handle.get(), what) != entry.size) {
        return std::nullopt;
    }
    return inContext(L"cannot read the feed's " + what, [&]() -> std::optional<ChunkIndex> {
        if (aw::update::hashFileOfSize(handle.get(), entry.size, kNeverCancelled) != entry.sha256) {
            return std::nullopt;
        }
        const LARGE_INTEGER start{};
        if (!::SetFilePointerEx(handle.get(), start, nullptr, FILE_BEGIN)) {
            raiseSystemError(L"cannot read the feed's " + what, ::GetLastError());
        }
        ChunkIndex index =
            aw::update::indexOpenFile(handle.get(), entry.size, aw::update::kDefaultChunking, kNeverCancelled);
        // The file cannot change while it is held, so a short cut is a
        // fault of the disk, not a file to describe.
        if (index.fileSize != entry.size) {
            raisePublishError(L"it ended early");
        }
        return index;
    });
}

std::optional<PublishedIndex> readStoredIndex(const std::wstring& feedFolder, const ManifestFile& entry)
{
    const std::wstring what = indexWhat(entry);
    const aw::UniqueHandle file = openToRead(chunkIndexPath(feedFolder, entry.sha256Hex), what);
    if (!file) {
        return std::nullopt;
    }
    const std::uint64_t size = sizeOf(file.get(), what);
    // Longer than any index of that file could be: not worth reading.
    if (size > aw::update::maxChunkIndexBytes(entry.size)) {
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    DWORD read = 0;
    if (!::ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)) {
        raiseSystemError(L"cannot read the feed's " + what, ::GetLastError());
    }
    bytes.resize(read);
    std::optional<ChunkIndex> index = aw::update::decodeChunkIndex(bytes, entry.size);
    if (!index) {
        return std::nullopt;
    }
    return PublishedIndex{std::move(*index), bytes.size()};
}

PublishedIndex storeIndex(const std::wstring& feedFolder, const ManifestFile& entry, const ChunkIndex& index)
{
    std::string bytes = aw::update::encodeChunkIndex(index);
    PendingFile file(chunkIndexPath(feedFolder, entry.sha256Hex), indexWhat(entry));
    file.write(bytes);
    file.place();
    return PublishedIndex{index, bytes.size()};
}

std::optional<std::vector<aw::update::Chunk>> cutStoredFile(const std::wstring& feedFolder, const ManifestFile& entry,
                                                            const aw::update::ChunkParameters& parameters)
{
    const std::wstring what = L"files/" + widenAscii(entry.sha256Hex);
    const aw::UniqueHandle file = openToRead(storePath(feedFolder, entry.sha256Hex), what);
    if (!file || sizeOf(file.get(), what) != entry.size) {
        return std::nullopt;
    }
    // Not checked against its digest: the player's copy was, and this one
    // only shapes the report; a damaged one is found by verify.
    std::vector<aw::update::Chunk> chunks;
    inContext(L"cannot read the feed's " + what, [&] {
        aw::update::chunkOpenFile(
            file.get(), entry.size, parameters, kNeverCancelled,
            [&](std::uint64_t, std::uint32_t length, const std::array<unsigned char, 32>& sha256) {
                chunks.push_back(aw::update::Chunk{length, aw::update::chunkDigestOf(sha256)});
            });
    });
    return chunks;
}

std::vector<std::wstring> chunkIndexProblems(const std::wstring& feedFolder, const aw::update::ReleaseManifest& release)
{
    std::vector<std::wstring> problems;
    for (const ManifestFile& file : release.files) {
        if (!getsChunkIndex(aw::update::ManifestKind::GameManifest, file)) {
            continue;
        }
        const std::wstring what = indexWhat(file);
        if (!aw::update::pathExists(chunkIndexPath(feedFolder, file.sha256Hex))) {
            problems.push_back(what + L" for " + widenAscii(file.path) + L" is missing");
        } else if (!readStoredIndex(feedFolder, file)) {
            problems.push_back(what + L" for " + widenAscii(file.path) + L" does not decode for a file of " +
                               std::to_wstring(file.size) + L" bytes");
        }
    }
    return problems;
}

}  // namespace aw::publisher
