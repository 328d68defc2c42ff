#include "publisher/feed_pruning.h"

#include "common/unique_resource.h"
#include "publisher/console_output.h"
#include "publisher/feed_files.h"
#include "update/core/failure.h"
#include "update/core/file_operations.h"
#include "update/feed/feed_config.h"
#include "update/manifest/chunk_index.h"
#include "update/manifest/chunk_store.h"
#include "update/manifest/release_manifest.h"

#include <windows.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace aw::publisher {

using aw::update::ManifestKind;

namespace {

struct FolderEntry {
    std::wstring name;
    std::uint64_t size = 0;
};

// The plain files of `folder`; none when it does not exist.
std::vector<FolderEntry> filesIn(const std::wstring& folder)
{
    std::vector<FolderEntry> entries;
    if (!aw::update::pathExists(folder)) {
        return entries;
    }
    forEachFolderEntry(folder, [&](const WIN32_FIND_DATAW& entry) {
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            entries.push_back(FolderEntry{entry.cFileName, (static_cast<std::uint64_t>(entry.nFileSizeHigh) << 32) |
                                                               entry.nFileSizeLow});
        }
    });
    return entries;
}

bool endsWith(std::wstring_view text, std::wstring_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool isDigestName(std::wstring_view name)
{
    return name.size() == 64 && std::all_of(name.begin(), name.end(), [](wchar_t c) {
               return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f');
           });
}

struct HistoryManifest {
    ManifestKind kind = ManifestKind::GameManifest;
    std::uint64_t releaseNumber = 0;
    FolderEntry file;
};

// "game-<release>.manifest" or "launcher-<release>.manifest", as
// historyName makes them; anything else is not the tool's.
std::optional<HistoryManifest> historyManifestOf(const FolderEntry& file)
{
    for (const ManifestKind kind : {ManifestKind::GameManifest, ManifestKind::LauncherManifest}) {
        const std::wstring_view prefix = kind == ManifestKind::GameManifest ? L"game-" : L"launcher-";
        const std::wstring_view suffix = L".manifest";
        const std::wstring_view name = file.name;
        if (name.size() <= prefix.size() + suffix.size() || name.substr(0, prefix.size()) != prefix ||
            !endsWith(name, suffix)) {
            continue;
        }
        const std::wstring_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        if (!std::all_of(digits.begin(), digits.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; })) {
            continue;
        }
        try {
            return HistoryManifest{kind, aw::update::parseDecimalU64(std::string(digits.begin(), digits.end())), file};
        } catch (const aw::update::Failure&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The release a kept manifest lists, read by the launcher's parser; its
// signature is not checked, as nothing is published from it.
aw::update::ReleaseManifest readKeptManifest(const std::wstring& path, const std::wstring& name, ManifestKind kind)
{
    return inContext(L"nothing was pruned: the feed's " + name + L" cannot be read as a manifest", [&] {
        std::string bytes = readFeedManifest(path, name);
        aw::update::splitSignatureLine(bytes);
        return aw::update::parseManifestContent(std::move(bytes), kind);
    });
}

struct Removal {
    std::wstring path;
    std::wstring name;  // as told
    std::uint64_t size = 0;
};

}  // namespace

PruneResult pruneFeed(const std::wstring& feedFolder, std::uint64_t keep, bool dryRun, const PrunedFile& pruned)
{
    if (keep == 0) {
        raisePublishError(L"--keep must be 1 or more: the latest releases are always kept");
    }
    if (!aw::update::pathExists(feedFolder)) {
        raisePublishError(L"nothing was pruned: there is no feed at " + feedFolder);
    }
    // A publish in progress has store files no manifest names yet.
    const FeedLock lock(feedFolder);
    std::set<std::string> named;
    bool anyLatest = false;
    // Per kind, the latest release's number; none where the feed has no
    // latest manifest of that kind.
    std::map<ManifestKind, std::uint64_t> latestRelease;
    for (const ManifestKind kind : {ManifestKind::GameManifest, ManifestKind::LauncherManifest}) {
        const std::wstring name = latestManifestName(kind);
        const std::wstring path = aw::update::joinPath(feedFolder, name);
        if (!aw::update::pathExists(path)) {
            continue;
        }
        anyLatest = true;
        const aw::update::ReleaseManifest latest = readKeptManifest(path, name, kind);
        latestRelease[kind] = latest.releaseNumber;
        for (const auto& file : latest.files) {
            named.insert(file.sha256Hex);
        }
    }
    if (!anyLatest) {
        raisePublishError(L"nothing was pruned: " + feedFolder +
                          L" holds neither latest.manifest nor latest-launcher.manifest, so nothing says which files "
                          L"are in use");
    }

    std::vector<Removal> removals;
    const std::wstring historyFolder = aw::update::joinPath(feedFolder, kHistoryFolder);
    std::vector<HistoryManifest> history;
    for (const FolderEntry& file : filesIn(historyFolder)) {
        const std::wstring path = aw::update::joinPath(historyFolder, file.name);
        const std::wstring name = std::wstring(kHistoryFolder) + L"/" + file.name;
        if (auto manifest = historyManifestOf(file)) {
            history.push_back(std::move(*manifest));
        } else if (endsWith(file.name, L".tmp")) {
            removals.push_back(Removal{path, name, file.size});
        }
    }
    std::sort(history.begin(), history.end(),
              [](const HistoryManifest& a, const HistoryManifest& b) { return a.releaseNumber > b.releaseNumber; });
    std::vector<Removal> oldManifests;
    for (const ManifestKind kind : {ManifestKind::GameManifest, ManifestKind::LauncherManifest}) {
        const auto latest = latestRelease.find(kind);
        std::uint64_t kept = 1;  // the latest manifest
        for (const HistoryManifest& manifest : history) {
            if (manifest.kind != kind) {
                continue;
            }
            // A history without its latest manifest (withdrawn, or a copy
            // half made) says nothing of what players still fetch.
            if (latest == latestRelease.end()) {
                raisePublishError(L"nothing was pruned: the feed has " + std::wstring(kHistoryFolder) + L"/" +
                                  manifest.file.name + L" but no " + latestManifestName(kind));
            }
            const std::wstring path = aw::update::joinPath(historyFolder, manifest.file.name);
            const std::wstring name = std::wstring(kHistoryFolder) + L"/" + manifest.file.name;
            // Even one about to go must read as what its name says: a
            // history that does not is not one to decide by.
            const aw::update::ReleaseManifest release = readKeptManifest(path, name, kind);
            if (release.releaseNumber != manifest.releaseNumber) {
                raisePublishError(L"nothing was pruned: the feed's " + name + L" holds release " +
                                  std::to_wstring(release.releaseNumber));
            }
            // A copy of the latest release (a publish that stopped between
            // its history and its manifest) or a newer one is no older
            // release: it is kept, and not counted as one.
            if (release.releaseNumber >= latest->second) {
                for (const auto& file : release.files) {
                    named.insert(file.sha256Hex);
                }
                continue;
            }
            if (kept < keep) {
                ++kept;
                for (const auto& file : release.files) {
                    named.insert(file.sha256Hex);
                }
            } else {
                oldManifests.push_back(Removal{path, name, manifest.file.size});
            }
        }
    }

    const std::wstring filesFolder = aw::update::joinPath(feedFolder, aw::update::kFeedFilesFolder);
    // A file's chunk index, compressed stores and their index go with it.
    const std::wstring suffixes[] = {widenAscii(aw::update::kChunkIndexSuffix), widenAscii(aw::update::kStoreSuffix),
                                     widenAscii(aw::update::kStoreIndexSuffix),
                                     widenAscii(aw::update::kSolidStoreSuffix)};
    for (const FolderEntry& file : filesIn(filesFolder)) {
        std::wstring_view digest = file.name;
        for (const std::wstring& suffix : suffixes) {
            if (endsWith(digest, suffix)) {
                digest.remove_suffix(suffix.size());
                break;
            }
        }
        const bool unnamed = isDigestName(digest) && named.count(std::string(digest.begin(), digest.end())) == 0;
        if (unnamed || endsWith(file.name, L".tmp")) {
            removals.push_back(Removal{aw::update::joinPath(filesFolder, file.name),
                                       std::wstring(aw::update::kFeedFilesFolder) + L"/" + file.name, file.size});
        }
    }
    for (const FolderEntry& file : filesIn(feedFolder)) {
        if (file.name == latestManifestName(ManifestKind::GameManifest) + L".tmp" ||
            file.name == latestManifestName(ManifestKind::LauncherManifest) + L".tmp") {
            removals.push_back(Removal{aw::update::joinPath(feedFolder, file.name), file.name, file.size});
        }
    }
    // Old manifests last, so that the history never lacks a release whose
    // files are still in the store, however far a prune got.
    removals.insert(removals.end(), oldManifests.begin(), oldManifests.end());

    PruneResult result;
    for (const Removal& removal : removals) {
        if (!dryRun && !::DeleteFileW(aw::update::toLongPath(removal.path).c_str()) &&
            ::GetLastError() != ERROR_FILE_NOT_FOUND) {
            raiseSystemError(L"cannot remove the feed's " + removal.name, ::GetLastError());
        }
        pruned(removal.name, removal.size);
        ++result.filesRemoved;
        result.bytesFreed += removal.size;
    }
    return result;
}

}  // namespace aw::publisher
