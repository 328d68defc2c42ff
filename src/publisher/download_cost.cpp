#include "publisher/download_cost.h"

#include <cstdio>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

namespace aw::publisher {

using aw::update::Chunk;
using aw::update::ChunkParameters;
using aw::update::kMinChunkedFileSize;
using aw::update::ManifestFile;
using aw::update::ReleaseManifest;

namespace {

const ManifestFile* fileAt(const ReleaseManifest& release, std::string_view normalizedPath)
{
    for (const ManifestFile& file : release.files) {
        if (file.normalizedPath == normalizedPath) {
            return &file;
        }
    }
    return nullptr;
}

bool isFetched(const ReleaseManifest* current, const ManifestFile& file)
{
    if (current == nullptr) {
        return true;
    }
    const ManifestFile* before = fileAt(*current, file.normalizedPath);
    return before == nullptr || before->sha256Hex != file.sha256Hex;
}

// Every chunk the sources hold when cut with one set of parameters; a chunk
// is known by its length and digest alone, wherever it lies.
struct HeldChunks {
    ChunkParameters parameters;
    bool anySource = false;
    std::set<std::pair<std::uint32_t, aw::update::ChunkDigest>> chunks;
};

std::wstring plural(std::size_t count, const wchar_t* one, const wchar_t* many)
{
    return std::to_wstring(count) + L" " + (count == 1 ? one : many);
}

}  // namespace

std::vector<const ManifestFile*> chunkSources(const ReleaseManifest& current, const ReleaseManifest& next)
{
    std::vector<const ManifestFile*> sources;
    for (const ManifestFile& file : current.files) {
        if (file.size < kMinChunkedFileSize) {
            continue;
        }
        const ManifestFile* after = fileAt(next, file.normalizedPath);
        if (after == nullptr || after->sha256Hex != file.sha256Hex) {
            sources.push_back(&file);
        }
    }
    return sources;
}

DownloadCost downloadCost(const ReleaseManifest* current, const ReleaseManifest& next,
                          const std::map<std::string, PublishedIndex>& indexes, const SourceChunks& sourceChunks)
{
    DownloadCost cost;
    cost.fromRelease = current != nullptr ? current->releaseNumber : 0;
    const std::vector<const ManifestFile*> sources =
        current != nullptr ? chunkSources(*current, next) : std::vector<const ManifestFile*>{};
    // Cut on first need: a release whose large files are all unchanged
    // reads none of the old ones.
    std::vector<HeldChunks> held;
    const auto heldWith = [&](const ChunkParameters& parameters) -> const HeldChunks& {
        for (const HeldChunks& set : held) {
            if (set.parameters == parameters) {
                return set;
            }
        }
        HeldChunks& set = held.emplace_back();
        set.parameters = parameters;
        for (const ManifestFile* source : sources) {
            if (const auto chunks = sourceChunks(*source, parameters)) {
                set.anySource = true;
                for (const Chunk& chunk : *chunks) {
                    set.chunks.emplace(chunk.length, chunk.digest);
                }
            }
        }
        return set;
    };

    // The launcher cuts its old files with one set of parameters: its own
    // where any fetched file's index has them, else the first index's. A
    // file indexed otherwise comes whole, after its index.
    std::optional<ChunkParameters> chosen;
    for (const ManifestFile& file : next.files) {
        const auto index = indexes.find(file.sha256Hex);
        if (isFetched(current, file) && file.size >= kMinChunkedFileSize && index != indexes.end() &&
            (!chosen || index->second.index.parameters == aw::update::kDefaultChunking)) {
            chosen = index->second.index.parameters;
        }
    }

    for (const ManifestFile& file : next.files) {
        if (!isFetched(current, file)) {
            continue;
        }
        FileCost fileCost{file.path, file.size, 0, file.size, false};
        const auto index = indexes.find(file.sha256Hex);
        if (!sources.empty() && file.size >= kMinChunkedFileSize && index != indexes.end() &&
            index->second.index.parameters != *chosen) {
            fileCost.indexBytes = index->second.bytes;
            fileCost.downloaded = index->second.bytes + file.size;
        } else if (!sources.empty() && file.size >= kMinChunkedFileSize && index != indexes.end()) {
            const HeldChunks& set = heldWith(index->second.index.parameters);
            if (set.anySource) {
                std::uint64_t missing = 0;
                bool anyFound = false;
                for (const Chunk& chunk : index->second.index.chunks) {
                    if (set.chunks.count({chunk.length, chunk.digest}) != 0) {
                        anyFound = true;
                    } else {
                        missing += chunk.length;
                    }
                }
                fileCost.indexBytes = index->second.bytes;
                fileCost.byChunks = anyFound;
                fileCost.downloaded = index->second.bytes + (anyFound ? missing : file.size);
            }
        }
        cost.downloaded += fileCost.downloaded;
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
    for (const wchar_t* larger : {L"MB", L"GB", L"TB"}) {
        if (value < 1024.0) {
            break;
        }
        value /= 1024.0;
        unit = larger;
    }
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
        lines.push_back(L"a new player downloads the whole release, " + formatByteSize(cost.downloaded) + L" in " +
                        files);
        return lines;
    }
    for (const FileCost& file : cost.files) {
        const std::wstring path(file.path.begin(), file.path.end());
        if (file.byChunks) {
            lines.push_back(L"  by chunks  " + formatByteSize(file.downloaded) + L" of " + formatByteSize(file.size) +
                            L"  " + path);
        } else {
            lines.push_back(L"  whole      " + formatByteSize(file.downloaded) + L"  " + path);
        }
    }
    lines.push_back(L"a player of release " + std::to_wstring(cost.fromRelease) + L" downloads " +
                    formatByteSize(cost.downloaded) + L" of " + formatByteSize(cost.wholeBytes) + L" in " + files);
    return lines;
}

}  // namespace aw::publisher
