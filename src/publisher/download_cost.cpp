/*
 * Reckons what a player downloads to reach the next release and words the result for the
 * publisher. downloadCost walks the next release's files, skips those isFetched rules out, prices
 * each of the rest from its published store and adds the prices up. For large files it compares
 * the store's chunks with those of the old files chunkSources picks. costReportLines then turns
 * the finished DownloadCost into text and reckons nothing itself.
 */
#include "publisher/download_cost.h"

#include "update/feed/chunk_reuse.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

namespace aw::publisher {

using aw::update::kMinChunkedFileSize;
using aw::update::ManifestFile;
using aw::update::ReleaseManifest;
using aw::update::StoredChunk;

namespace {

// Compares paths byte for byte, so it relies on both manifests having normalised them alike. The
// pointer leads into the release's own list and holds only while that list lives unchanged.
const ManifestFile* fileAt(const ReleaseManifest& release, std::string_view normalizedPath)
{
    for (const ManifestFile& file : release.files) {
        if (file.normalizedPath == normalizedPath) {
            return &file;
        }
    }
    return nullptr;
}

std::wstring plural(std::size_t count, const wchar_t* one, const wchar_t* many)
{
    return std::to_wstring(count) + L" " + (count == 1 ? one : many);
}

}  // namespace

bool isFetched(const ReleaseManifest* current, const ManifestFile& file)
{
    if (current == nullptr) {
        return true;
    }
    const ManifestFile* before = fileAt(*current, file.normalizedPath);
    // The lookup goes by path, so a file that only moved counts as fetched even when its old path
    // held the same content.
    return before == nullptr || before->sha256Hex != file.sha256Hex;
}

// Returns pointers into `current`, which must outlive them.
std::vector<const ManifestFile*> chunkSources(const ReleaseManifest& current, const ReleaseManifest& next)
{
    std::vector<const ManifestFile*> sources;
    for (const ManifestFile& file : current.files) {
        if (file.size < kMinChunkedFileSize) {
            continue;
        }
        const ManifestFile* after = fileAt(next, file.normalizedPath);
        // An unchanged file is left out even though its chunks are on the disk too; a dropped one
        // is kept as a source.
        if (after == nullptr || after->sha256Hex != file.sha256Hex) {
            sources.push_back(&file);
        }
    }
    return sources;
}

DownloadCost downloadCost(const ReleaseManifest* current, const ReleaseManifest& next,
                          const std::map<std::string, PublishedStore>& stores, const SourceChunks& sourceChunks)
{
    DownloadCost cost;
    // 0 also serves as the mark of a new player: costReportLines chooses its wording by it.
    cost.fromRelease = current != nullptr ? current->releaseNumber : 0;
    const std::vector<const ManifestFile*> sources =
        current != nullptr ? chunkSources(*current, next) : std::vector<const ManifestFile*>{};
    // Every chunk the sources hold, sorted to be searched by halves; cut on
    // first need, so that a release whose large files are all unchanged
    // reads none of the old ones. A chunk is known by its length and
    // digest alone, wherever it lies.
    std::optional<std::vector<HeldChunk>> held;
    const auto heldChunks = [&]() -> const std::vector<HeldChunk>& {
        if (!held) {
            held.emplace();
            for (const ManifestFile* source : sources) {
                // A source that cannot be cut adds nothing, so its chunks count as not held and
                // the cost can only come out higher.
                if (const auto chunks = sourceChunks(*source)) {
                    held->insert(held->end(), chunks->begin(), chunks->end());
                }
            }
            // Sorted by HeldChunk's own order, length first and then digest, the same order
            // binary_search uses below.
            std::sort(held->begin(), held->end());
        }
        return *held;
    };

    for (const ManifestFile& file : next.files) {
        if (!isFetched(current, file)) {
            continue;
        }
        // Starts as a whole, raw download: without a store, a file of 5,000 bytes stays at 5,000
        // downloaded and 5,000 raw.
        FileCost fileCost{file.path, file.size, 0, file.size, file.size, false};
        const auto store = stores.find(file.sha256Hex);
        if (store != stores.end() && file.size < kMinChunkedFileSize) {
            fileCost.downloaded = store->second.storeBytes;
        } else if (store != stores.end()) {
            fileCost.indexBytes = store->second.indexBytes;
            // Nothing on disk to build from: the solid store, where there is one.
            const std::uint64_t whole =
                store->second.solidBytes > 0 ? store->second.solidBytes : store->second.storeBytes;
            // The cost unless chunks turn out cheaper: an index of 2,000 bytes and a solid store
            // of 700,000 make 702,000. rawBytes stays the file's full size.
            fileCost.downloaded = store->second.indexBytes + whole;
            const std::optional<aw::update::StoreIndex>& index = store->second.index;
            // The launcher cuts its old files with kStoreChunking alone:
            // chunks cut otherwise are never found on its disk.
            if (!sources.empty() && index && index->parameters == aw::update::kStoreChunking) {
                const std::vector<HeldChunk>& onDisk = heldChunks();
                std::vector<bool> found(index->chunks.size());
                for (std::size_t i = 0; i < index->chunks.size(); ++i) {
                    found[i] = std::binary_search(onDisk.begin(), onDisk.end(),
                                                  HeldChunk{index->chunks[i].length, index->chunks[i].digest});
                }
                // A chunk the file holds before comes from what is written.
                const std::vector<std::size_t> first = aw::update::firstOccurrences(*index);
                for (std::size_t i = 0; i < index->chunks.size(); ++i) {
                    // A repeat counts as found even when no source holds it: if `first` is 0, 1,
                    // 0, chunk 2 is a copy of chunk 0 and only chunk 0 has to come from elsewhere.
                    found[i] = found[i] || first[i] != i;
                }
                // Not simply the reverse of `found`: held chunks lying between missing ones may be
                // picked too, so the sums below must go by `fetched`.
                const std::vector<bool> fetched = aw::update::chunksToFetch(*index, found);
                std::uint64_t chunkBytes = 0;
                std::uint64_t rawBytes = 0;
                bool byChunks = false;
                for (std::size_t i = 0; i < index->chunks.size(); ++i) {
                    if (fetched[i]) {
                        chunkBytes += index->chunks[i].storedLength;
                        rawBytes += index->chunks[i].length;
                    } else {
                        byChunks = true;
                    }
                }
                // The launcher's rule: chunks that cost at least the solid
                // store of the whole file are not fetched one by one.
                if (store->second.solidBytes == 0 || chunkBytes < store->second.solidBytes) {
                    fileCost.downloaded = store->second.indexBytes + chunkBytes;
                    fileCost.rawBytes = rawBytes;
                    fileCost.byChunks = byChunks;
                }
            }
        }
        // Added only once the file's way of download is settled. Unchanged files never get here,
        // so wholeBytes is the size of the fetched files, not of the release.
        cost.downloaded += fileCost.downloaded;
        cost.rawBytes += fileCost.rawBytes;
        cost.wholeBytes += fileCost.size;
        cost.files.push_back(std::move(fileCost));
    }
    return cost;
}

std::wstring formatByteSize(std::uint64_t bytes)
{
    if (bytes < 1024) {
        return std::to_wstring(bytes) + L" B";
    }
    double value = static_cast<double>(bytes) / 1024.0;
    const wchar_t* unit = L"KB";
    // 67,108,864 bytes start as 65,536 KB, and one more division gives 64.0 MB. Past TB there is
    // no larger unit, so the number just grows.
    for (const wchar_t* larger : {L"MB", L"GB", L"TB"}) {
        if (value < 1024.0) {
            break;
        }
        value /= 1024.0;
        unit = larger;
    }
    // Ample room: the largest 64-bit count gives "16777216.0 TB", 13 characters.
    wchar_t text[32] = {};
    std::swprintf(text, 32, L"%.1f %ls", value, unit);
    return text;
}

std::vector<std::wstring> costReportLines(const DownloadCost& cost)
{
    std::vector<std::wstring> lines;
    const std::wstring files = plural(cost.files.size(), L"file", L"files");
    if (cost.fromRelease == 0) {
        // Every file is new to every player; a line each would only repeat
        // the release's list.
        lines.push_back(L"a new player downloads the whole release, " + formatByteSize(cost.downloaded) + L" (" +
                        formatByteSize(cost.rawBytes) + L" raw) in " + files);
        return lines;
    }
    for (const FileCost& file : cost.files) {
        const std::wstring path(file.path.begin(), file.path.end());
        const std::wstring fetched = formatByteSize(file.downloaded) + L" (" + formatByteSize(file.rawBytes) + L" raw)";
        if (file.byChunks) {
            lines.push_back(L"  by chunks  " + fetched + L" of " + formatByteSize(file.size) + L"  " + path);
        } else {
            lines.push_back(L"  whole      " + fetched + L"  " + path);
        }
    }
    // Comes last and is there even when nothing is fetched, then reading 0 B in "0 files".
    lines.push_back(L"a player of release " + std::to_wstring(cost.fromRelease) + L" downloads " +
                    formatByteSize(cost.downloaded) + L" (" + formatByteSize(cost.rawBytes) + L" raw) of " +
                    formatByteSize(cost.wholeBytes) + L" in " + files);
    return lines;
}

}  // namespace aw::publisher
