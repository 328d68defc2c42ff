#include "publisher/feed_publishing.h"

#include "common/unique_resource.h"
#include "publisher/chunk_indexes.h"
#include "publisher/chunk_stores.h"
#include "publisher/console_output.h"
#include "publisher/feed_files.h"
#include "publisher/release_signing.h"
#include "update/core/failure.h"
#include "update/core/file_operations.h"
#include "update/feed/feed_config.h"
#include "update/manifest/file_hash.h"
#include "update/manifest/hex_text.h"
#include "update/manifest/install_path.h"
#include "update/manifest/launcher_build.h"
#include "update/manifest/signed_manifest.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace aw::publisher {

using aw::update::ManifestKind;
using aw::update::ReleaseKey;
using aw::update::ReleaseManifest;

namespace {

// The publisher is never cancelled.
const std::atomic<bool> kNeverCancelled{false};

// One file to publish. Only the two paths are known when the list is built; size and digest stay
// zero until hashSource fills them, which must happen before composeBody reads them.
struct SourceFile {
    std::wstring path;         // on disk
    std::string manifestPath;  // as the manifest lists it
    std::uint64_t size = 0;
    std::array<unsigned char, 32> digest{};
};

std::wstring displayPath(std::string_view manifestPath)
{
    return widenAscii(manifestPath);
}

// `buffer` serves every file of a release: under Wine a fresh 1 MiB buffer
// per file costs more in page faults than hashing a small file does, and a
// release of 4096 small files took half a minute that way.
void hashSource(SourceFile& file, std::vector<unsigned char>& buffer)
{
    // Sharing only for reading keeps writers out while the handle is open, so the size taken below
    // and the bytes hashed after it describe the same content.
    aw::UniqueHandle handle(::CreateFileW(aw::update::toLongPath(file.path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!handle) {
        raiseSystemError(L"cannot open " + file.path, ::GetLastError());
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle.get(), &size)) {
        raiseSystemError(L"cannot read the size of " + file.path, ::GetLastError());
    }
    file.size = static_cast<std::uint64_t>(size.QuadPart);
    aw::update::Sha256 hash = inContext(file.path, [] { return aw::update::Sha256(); });
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
            raiseSystemError(L"cannot read " + file.path, ::GetLastError());
        }
        // A successful read of zero bytes is the end of the file. An empty file gets here on the
        // first pass and ends up with size 0 and the digest of no data.
        if (read == 0) {
            break;
        }
        inContext(file.path, [&] { hash.add(buffer.data(), read); });
    }
    file.digest = inContext(file.path, [&] { return hash.finish(); });
}

// A release folder's relative path as the manifest writes it: '/'
// separators, ASCII only, accepted by the launcher's path rules.
std::string manifestPathOf(const std::wstring& relative)
{
    std::string path;
    for (wchar_t c : relative) {
        if (c > 0x7F) {
            raisePublishError(L"the launcher accepts only ASCII file names: " + relative);
        }
        path += c == L'\\' ? '/' : static_cast<char>(c);
    }
    inContext(L"the launcher refuses the path " + relative, [&] { return aw::update::normalizeInstallPath(path); });
    return path;
}

void collectFiles(const std::wstring& folder, const std::wstring& relative, std::vector<SourceFile>& files)
{
    forEachFolderEntry(folder, [&](const WIN32_FIND_DATAW& entry) {
        const std::wstring name = entry.cFileName;
        const std::wstring path = aw::update::joinPath(folder, name);
        const std::wstring childRelative = relative.empty() ? name : relative + L"\\" + name;
        // The launcher refuses links in the install folder; a release that
        // needs one could never be installed.
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            raisePublishError(L"the release folder holds a link, which the launcher cannot install: " + childRelative);
        }
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            collectFiles(path, childRelative, files);
        } else {
            files.push_back(SourceFile{path, manifestPathOf(childRelative)});
        }
    });
}

// Builds the text that gets signed: a header line of magic, release number and version, then one
// line per file with hex digest, size and path, all separated by tabs. Release 7 with version
// 1.2.0 gives a header of the magic, "7" and "1.2.0". Files appear in the order given, so the
// caller must have hashed and sorted them.
std::string composeBody(ManifestKind kind, std::uint64_t releaseNumber, std::string_view versionText,
                        const std::vector<SourceFile>& files)
{
    std::string body(kind == ManifestKind::GameManifest ? aw::update::kGameMagic : aw::update::kLauncherMagic);
    body += '\t';
    body += std::to_string(releaseNumber);
    body += '\t';
    body += versionText;
    body += '\n';
    for (const SourceFile& file : files) {
        body += aw::update::encodeHex(file.digest.data(), file.digest.size());
        body += '\t';
        body += std::to_string(file.size);
        body += '\t';
        body += file.manifestPath;
        body += '\n';
    }
    return body;
}

// What the feed currently publishes under `manifestPath`, verified with the
// publisher's key and read by the launcher's parser in the parser's own
// order; empty when the feed has no such manifest yet.
std::optional<ReleaseManifest> currentRelease(const std::wstring& manifestPath, const std::wstring& name,
                                              const ReleaseKey& key, ManifestKind kind)
{
    if (!aw::update::pathExists(manifestPath)) {
        return std::nullopt;
    }
    std::string bytes = readFeedManifest(manifestPath, name);
    const std::wstring refused = L"the launcher refuses the feed's " + name;
    const aw::update::SignatureLine signature =
        inContext(refused, [&] { return aw::update::splitSignatureLine(bytes); });
    // The signature is checked over `bytes` before any content is parsed. This has to stay ahead
    // of the parse below, which moves `bytes` away.
    inContext(L"the feed's " + name + L" does not verify with this key",
              [&] { aw::update::verifyManifestSignature(key, signature.text, bytes, signature.signedOffset); });
    return inContext(refused, [&] { return aw::update::parseManifestContent(std::move(bytes), kind); });
}

// Whether `file` holds the listed bytes; a file that cannot be read is
// named as such, not as a mismatch.
bool storedFileMatches(const std::wstring& file, const std::wstring& what, const aw::update::ManifestFile& entry)
{
    return inContext(L"cannot read the feed's " + what,
                     [&] { return aw::update::fileMatches(file, entry, kNeverCancelled); });
}

// Expects a path that is already normalized and compares it exactly. The pointer refers into
// `release.files`, so it is valid only as long as the release is; null means the release does not
// list the path.
const aw::update::ManifestFile* fileOf(const ReleaseManifest& release, std::string_view normalizedPath)
{
    for (const aw::update::ManifestFile& file : release.files) {
        if (file.normalizedPath == normalizedPath) {
            return &file;
        }
    }
    return nullptr;
}

// The launcher installs a release over the one before it: a path that is a
// file in one and a folder in the other (letter case ignored, as the
// launcher compares paths) could never be put in place, and every install
// of the new release would stop there.
void checkFollows(const ReleaseManifest& current, const ReleaseManifest& next)
{
    std::set<std::string> paths;
    for (const auto* release : {&current, &next}) {
        for (const aw::update::ManifestFile& file : release->files) {
            paths.insert(file.normalizedPath);
        }
    }
    const auto conflict = aw::update::findPathConflict(paths);
    if (!conflict) {
        return;
    }
    // Each release alone is free of conflicts, so the two paths come one
    // from each.
    const bool fileIsCurrent = fileOf(current, conflict->first) != nullptr;
    const ReleaseManifest& fileRelease = fileIsCurrent ? current : next;
    const ReleaseManifest& folderRelease = fileIsCurrent ? next : current;
    raisePublishError(L"the launcher cannot update release " + std::to_wstring(current.releaseNumber) +
                      L" to release " + std::to_wstring(next.releaseNumber) + L": " +
                      displayPath(fileOf(fileRelease, conflict->first)->path) + L" is a file in release " +
                      std::to_wstring(fileRelease.releaseNumber) + L" and a folder in release " +
                      std::to_wstring(folderRelease.releaseNumber) + L" (" +
                      displayPath(fileOf(folderRelease, conflict->second)->path) + L")");
}

PublishResult publishRelease(const std::wstring& feedFolder, std::vector<SourceFile> files, ManifestKind kind,
                             std::uint64_t releaseNumber, std::string_view versionText, const ReleaseKey& signingKey)
{
    // Checked before composing, so the text cannot add lines of its own.
    if (!aw::update::isValidVersionText(versionText)) {
        raisePublishError(L"the version must be 1 to 32 characters of A-Z a-z 0-9 + - .");
    }
    if (releaseNumber == 0) {
        raisePublishError(L"the release number must be 1 or more");
    }
    // A launcher offered a lower launcher than itself fails the whole
    // check, the game's update included.
    if (kind == ManifestKind::LauncherManifest && releaseNumber < aw::update::kBuiltInLauncherRelease) {
        raisePublishError(L"launcher release " + std::to_wstring(releaseNumber) + L" is lower than " +
                          std::to_wstring(aw::update::kBuiltInLauncherRelease) +
                          L", the launcher's own release; every update check would fail on it");
    }
    // From the feed's current manifest to the new one in place, no other
    // command changes the feed (a feed not made yet has nothing to prune).
    std::optional<FeedLock> lock;
    if (aw::update::pathExists(feedFolder)) {
        lock.emplace(feedFolder);
    }
    std::vector<unsigned char> buffer(aw::update::kHashBufferBytes);
    for (SourceFile& file : files) {
        hashSource(file, buffer);
    }
    std::sort(files.begin(), files.end(),
              [](const SourceFile& a, const SourceFile& b) { return a.manifestPath < b.manifestPath; });

    const ReleaseKey key = verifyingKey(signingKey);
    PublishResult result;
    result.manifest = inContext(L"the launcher would refuse this release", [&] {
        return aw::update::parseReleaseManifest(
            signManifest(signingKey, composeBody(kind, releaseNumber, versionText, files)), key, kind);
    });
    // Within the format's limits, yet past what a launcher fetches: every
    // check would fail, and so would every later publish over it.
    if (result.manifest.text.size() > aw::update::kMaxManifestBytes) {
        raisePublishError(L"the manifest would be " + std::to_wstring(result.manifest.text.size()) +
                          L" bytes, more than the " + std::to_wstring(aw::update::kMaxManifestBytes) +
                          L" a launcher reads; publish fewer files or shorter paths");
    }

    const std::wstring name = latestManifestName(kind);
    const std::wstring manifestPath = aw::update::joinPath(feedFolder, name);
    const std::optional<ReleaseManifest> current = currentRelease(manifestPath, name, key, kind);
    if (current) {
        if (releaseNumber < current->releaseNumber) {
            raisePublishError(L"release " + std::to_wstring(releaseNumber) +
                              L" is lower than the feed's current release " + std::to_wstring(current->releaseNumber));
        }
        if (releaseNumber == current->releaseNumber) {
            if (aw::update::signedBody(current->text) != aw::update::signedBody(result.manifest.text)) {
                raisePublishError(L"release " + std::to_wstring(releaseNumber) +
                                  L" is already published with other content; publish it under a higher number");
            }
            result.manifest = *current;
            result.alreadyPublished = true;
            return result;
        }
        checkFollows(*current, result.manifest);
    }

    // A stored file is named by its digest, so one that is there already
    // must hold exactly those bytes; a damaged store is refused, not mended.
    std::map<std::string, const SourceFile*> missing;
    std::map<std::string, const aw::update::ManifestFile*> present;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const aw::update::ManifestFile& entry = result.manifest.files[i];
        const std::wstring target = storePath(feedFolder, entry.sha256Hex);
        if (aw::update::pathExists(target)) {
            if (!storedFileMatches(target, L"files/" + widenAscii(entry.sha256Hex), entry)) {
                raisePublishError(L"the feed's files/" + widenAscii(entry.sha256Hex) +
                                  L" does not hold the bytes its name promises; remove it and publish again");
            }
            present.emplace(entry.sha256Hex, &entry);
        } else {
            missing.emplace(entry.sha256Hex, &files[i]);
        }
    }

    createFolder(feedFolder);
    createFolder(aw::update::joinPath(feedFolder, aw::update::kFeedFilesFolder));
    for (const auto& [sha256Hex, source] : missing) {
        const std::wstring what = L"files/" + widenAscii(sha256Hex);
        const aw::update::ManifestFile entry{source->manifestPath, {}, sha256Hex, source->digest, source->size};
        PendingFile stored(storePath(feedFolder, sha256Hex), what);
        stored.copyFrom(source->path);
        // The copy, not the file hashed earlier, is what clients will get;
        // a bad one never gets its name. A large one is indexed through the
        // same handle that checks it.
        std::optional<aw::update::ChunkIndex> index;
        {
            const aw::UniqueHandle copy = openMatchingFile(stored.temporary(), what, entry);
            if (!copy) {
                raisePublishError(L"the file changed while it was published: " + source->path);
            }
            if (getsChunkIndex(kind, entry)) {
                index = indexOpenFile(copy.get(), what, entry);
            }
        }
        stored.place();
        ++result.filesStored;
        if (index) {
            storeIndex(feedFolder, entry, *index);
        }
    }
    // Files stored by an earlier release, or by an older tool, keep an index
    // that still decodes and get a new one for a missing or damaged one.
    for (const auto& [sha256Hex, entry] : present) {
        if (!getsChunkIndex(kind, *entry) || readStoredIndex(feedFolder, *entry)) {
            continue;
        }
        const std::wstring what = L"files/" + widenAscii(sha256Hex);
        const aw::UniqueHandle file = openMatchingFile(storePath(feedFolder, sha256Hex), what, *entry);
        if (!file) {
            raisePublishError(L"the feed's " + what + L" changed while it was published");
        }
        storeIndex(feedFolder, *entry, indexOpenFile(file.get(), what, *entry));
    }

    if (kind == ManifestKind::GameManifest) {
        // Every game file's compressed store, and a large one's index: kept
        // where they read for the file, written anew where not.
        std::vector<const aw::update::ManifestFile*> compressed;
        std::set<std::string> seen;
        for (const aw::update::ManifestFile& entry : result.manifest.files) {
            if (getsCompressedStore(kind, entry) && seen.insert(entry.sha256Hex).second) {
                compressed.push_back(&entry);
            }
        }
        // The cost report needs a large file's index only where a player
        // of the current release fetches it and has old files to build it
        // from; the others' are not held.
        const bool anySource = current && !chunkSources(*current, result.manifest).empty();
        const std::map<std::string, PublishedStore> stores = writeCompressedStores(
            feedFolder, compressed,
            [&](const aw::update::ManifestFile& entry) { return anySource && isFetched(&*current, entry); },
            compressionThreads());
        // A source missing from the store counts as absent, as it would on a
        // player's disk that lacks it: the report never counts on chunks
        // that cannot be read here.
        result.cost =
            downloadCost(current ? &*current : nullptr, result.manifest, stores,
                         [&](const aw::update::ManifestFile& source) { return cutStoredFile(feedFolder, source); });
    }

    // What the feed served until now stays on record for prune, which
    // must know what players may still be downloading.
    if (current) {
        const std::wstring history = aw::update::joinPath(feedFolder, kHistoryFolder);
        createFolder(history);
        const std::wstring kept = historyName(kind, current->releaseNumber);
        PendingFile copy(aw::update::joinPath(history, kept), std::wstring(kHistoryFolder) + L"/" + kept);
        copy.write(current->text);
        copy.place();
    }

    PendingFile manifest(manifestPath, name);
    manifest.write(result.manifest.text);
    manifest.place();
    return result;
}

}  // namespace

PublishResult publishGameRelease(const std::wstring& feedFolder, const std::wstring& releaseFolder,
                                 std::uint64_t releaseNumber, std::string_view versionText,
                                 const ReleaseKey& signingKey)
{
    const DWORD attributes = aw::update::fileAttributes(releaseFolder);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        raisePublishError(L"the release folder does not exist: " + releaseFolder);
    }
    std::vector<SourceFile> files;
    collectFiles(releaseFolder, L"", files);
    return publishRelease(feedFolder, std::move(files), ManifestKind::GameManifest, releaseNumber, versionText,
                          signingKey);
}

PublishResult publishLauncherRelease(const std::wstring& feedFolder, const std::wstring& launcherFile,
                                     std::uint64_t releaseNumber, std::string_view versionText,
                                     const ReleaseKey& signingKey)
{
    const DWORD attributes = aw::update::fileAttributes(launcherFile);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        raisePublishError(L"the launcher file does not exist: " + launcherFile);
    }
    std::vector<SourceFile> files{SourceFile{launcherFile, std::string(aw::update::kLauncherFilePath)}};
    return publishRelease(feedFolder, std::move(files), ManifestKind::LauncherManifest, releaseNumber, versionText,
                          signingKey);
}

FeedContents verifyFeed(const std::wstring& feedFolder, std::string_view publicKeyText)
{
    const ReleaseKey key =
        inContext(L"the public key is not usable", [&] { return aw::update::importReleaseKey(publicKeyText); });
    const std::wstring gamePath = aw::update::joinPath(feedFolder, aw::update::kLatestManifestName);
    if (!aw::update::pathExists(gamePath)) {
        raisePublishError(L"the feed has no latest.manifest: " + gamePath);
    }
    FeedContents contents;
    contents.game = *currentRelease(gamePath, aw::update::kLatestManifestName, key, ManifestKind::GameManifest);
    contents.launcher = currentRelease(aw::update::joinPath(feedFolder, aw::update::kLatestLauncherManifestName),
                                       aw::update::kLatestLauncherManifestName, key, ManifestKind::LauncherManifest);
    if (contents.launcher && contents.launcher->releaseNumber < aw::update::kBuiltInLauncherRelease) {
        raisePublishError(L"the feed's launcher release " + std::to_wstring(contents.launcher->releaseNumber) +
                          L" is lower than " + std::to_wstring(aw::update::kBuiltInLauncherRelease) +
                          L", the launcher's own release; every update check fails on it");
    }

    std::vector<const aw::update::ManifestFile*> listed;
    for (const auto& file : contents.game.files) {
        listed.push_back(&file);
    }
    if (contents.launcher) {
        listed.push_back(&contents.launcher->files.front());
    }
    for (const aw::update::ManifestFile* file : listed) {
        if (!storedFileMatches(storePath(feedFolder, file->sha256Hex), L"files/" + widenAscii(file->sha256Hex),
                               *file)) {
            raisePublishError(L"files/" + widenAscii(file->sha256Hex) + L" for " + displayPath(file->path) +
                              L" is missing or does not match the manifest");
        }
    }
    // Warnings, not refusals: a launcher that finds no usable index or
    // store fetches the whole raw file, so the feed still updates every
    // player.
    contents.warnings = chunkIndexProblems(feedFolder, contents.game);
    for (std::wstring& problem : compressedStoreProblems(feedFolder, contents.game, compressionThreads())) {
        contents.warnings.push_back(std::move(problem));
    }
    return contents;
}

}  // namespace aw::publisher
