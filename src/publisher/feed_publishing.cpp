#include "publisher/feed_publishing.h"

#include "common/unique_resource.h"
#include "publisher/console_output.h"
#include "publisher/release_signing.h"
#include "update/core/failure.h"
#include "update/core/file_operations.h"
#include "update/feed/feed_config.h"
#include "update/manifest/file_hash.h"
#include "update/manifest/hex_text.h"
#include "update/manifest/install_path.h"
#include "update/manifest/signed_manifest.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <vector>

namespace aw::publisher {

using aw::update::Failure;
using aw::update::ManifestKind;
using aw::update::raiseFailure;
using aw::update::ReleaseKey;
using aw::update::ReleaseManifest;

namespace {

// The publisher is never cancelled.
const std::atomic<bool> kNeverCancelled{false};

struct SourceFile {
    std::wstring path;         // on disk
    std::string manifestPath;  // as the manifest lists it
    std::uint64_t size = 0;
    std::array<unsigned char, 32> digest{};
};

// Runs `step`; a Failure it throws gets `context` in front of its message.
template <typename Step>
auto inContext(const std::wstring& context, Step&& step) -> decltype(step())
{
    try {
        return step();
    } catch (const Failure& failure) {
        raiseFailure(context + L": " + failure.message);
    }
}

std::wstring displayPath(std::string_view manifestPath)
{
    return widenAscii(manifestPath);
}

void hashSource(SourceFile& file)
{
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
    file.digest = inContext(file.path, [&] { return aw::update::hashOpenFile(handle.get(), kNeverCancelled); });
}

// A release folder's relative path as the manifest writes it: '/'
// separators, ASCII only, accepted by the launcher's path rules.
std::string manifestPathOf(const std::wstring& relative)
{
    std::string path;
    for (wchar_t c : relative) {
        if (c > 0x7F) {
            raiseFailure(L"the launcher accepts only ASCII file names: " + relative);
        }
        path += c == L'\\' ? '/' : static_cast<char>(c);
    }
    inContext(L"the launcher refuses the path " + relative, [&] { return aw::update::normalizeInstallPath(path); });
    return path;
}

void collectFiles(const std::wstring& folder, const std::wstring& relative, std::vector<SourceFile>& files)
{
    WIN32_FIND_DATAW entry{};
    const std::wstring pattern = aw::update::joinPath(folder, L"*");
    aw::UniqueFindHandle find(::FindFirstFileExW(aw::update::toLongPath(pattern).c_str(), FindExInfoBasic, &entry,
                                                 FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!find) {
        raiseSystemError(L"cannot list " + folder, ::GetLastError());
    }
    do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        const std::wstring path = aw::update::joinPath(folder, name);
        const std::wstring childRelative = relative.empty() ? name : relative + L"\\" + name;
        // The launcher refuses links in the install folder; a release that
        // needs one could never be installed.
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            raiseFailure(L"the release folder holds a link, which the launcher cannot install: " + childRelative);
        }
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            collectFiles(path, childRelative, files);
        } else {
            files.push_back(SourceFile{path, manifestPathOf(childRelative)});
        }
    } while (::FindNextFileW(find.get(), &entry));
    const DWORD error = ::GetLastError();
    if (error != ERROR_NO_MORE_FILES) {
        raiseSystemError(L"cannot list " + folder, error);
    }
}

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
// publisher's key; empty when the feed has no such manifest yet.
std::optional<ReleaseManifest> currentRelease(const std::wstring& manifestPath, const std::wstring& name,
                                              const ReleaseKey& key, ManifestKind kind)
{
    if (!aw::update::pathExists(manifestPath)) {
        return std::nullopt;
    }
    return inContext(L"the feed's " + name + L" does not verify with this key", [&] {
        return aw::update::parseReleaseManifest(aw::update::readSmallFile(manifestPath, aw::update::kMaxManifestBytes),
                                                key, kind);
    });
}

std::wstring storePath(const std::wstring& feedFolder, const std::string& sha256Hex)
{
    return aw::update::joinPath(aw::update::joinPath(feedFolder, aw::update::kFeedFilesFolder), widenAscii(sha256Hex));
}

void createFolder(const std::wstring& folder)
{
    if (!::CreateDirectoryW(aw::update::toLongPath(folder).c_str(), nullptr) &&
        ::GetLastError() != ERROR_ALREADY_EXISTS) {
        raiseSystemError(L"cannot create " + folder, ::GetLastError());
    }
}

PublishResult publishRelease(const std::wstring& feedFolder, std::vector<SourceFile> files, ManifestKind kind,
                             std::uint64_t releaseNumber, std::string_view versionText, const ReleaseKey& signingKey)
{
    // Checked before composing, so the text cannot add lines of its own.
    if (!aw::update::isValidVersionText(versionText)) {
        raiseFailure(L"the version must be 1 to 32 characters of A-Z a-z 0-9 + - .");
    }
    if (releaseNumber == 0) {
        raiseFailure(L"the release number must be 1 or more");
    }
    for (SourceFile& file : files) {
        hashSource(file);
    }
    std::sort(files.begin(), files.end(),
              [](const SourceFile& a, const SourceFile& b) { return a.manifestPath < b.manifestPath; });

    const ReleaseKey key = verifyingKey(signingKey);
    PublishResult result;
    result.manifest = inContext(L"the launcher would refuse this release", [&] {
        return aw::update::parseReleaseManifest(
            signManifest(signingKey, composeBody(kind, releaseNumber, versionText, files)), key, kind);
    });

    const std::wstring name =
        kind == ManifestKind::GameManifest ? aw::update::kLatestManifestName : aw::update::kLatestLauncherManifestName;
    const std::wstring manifestPath = aw::update::joinPath(feedFolder, name);
    if (const auto current = currentRelease(manifestPath, name, key, kind)) {
        if (releaseNumber < current->releaseNumber) {
            raiseFailure(L"release " + std::to_wstring(releaseNumber) + L" is lower than the feed's current release " +
                         std::to_wstring(current->releaseNumber));
        }
        if (releaseNumber == current->releaseNumber) {
            if (aw::update::signedBody(current->text) != aw::update::signedBody(result.manifest.text)) {
                raiseFailure(L"release " + std::to_wstring(releaseNumber) +
                             L" is already published with other content; publish it under a higher number");
            }
            result.manifest = *current;
            result.alreadyPublished = true;
            return result;
        }
    }

    // A stored file is named by its digest, so one that is there already
    // must hold exactly those bytes; a damaged store is refused, not mended.
    std::map<std::string, const SourceFile*> missing;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const aw::update::ManifestFile& entry = result.manifest.files[i];
        const std::wstring target = storePath(feedFolder, entry.sha256Hex);
        if (aw::update::pathExists(target)) {
            if (!aw::update::fileMatches(target, entry, kNeverCancelled)) {
                raiseFailure(L"the feed's files/" + widenAscii(entry.sha256Hex) +
                             L" does not hold the bytes its name promises; remove it and publish again");
            }
        } else {
            missing.emplace(entry.sha256Hex, &files[i]);
        }
    }

    createFolder(feedFolder);
    createFolder(aw::update::joinPath(feedFolder, aw::update::kFeedFilesFolder));
    for (const auto& [sha256Hex, source] : missing) {
        const std::wstring target = storePath(feedFolder, sha256Hex);
        const aw::update::ManifestFile entry{source->manifestPath, {}, sha256Hex, source->digest, source->size};
        inContext(L"cannot store " + displayPath(source->manifestPath),
                  [&] { aw::update::copyFileThrough(source->path, target, target + L".tmp"); });
        // The copy, not the file hashed earlier, is what clients will get.
        // No manifest names it yet, so a bad copy is removed unseen.
        if (!aw::update::fileMatches(target, entry, kNeverCancelled)) {
            aw::update::deleteFileIfPresent(target);
            raiseFailure(L"the file changed while it was published: " + source->path);
        }
        ++result.filesStored;
    }

    inContext(L"cannot write " + name,
              [&] { aw::update::writeFileThrough(manifestPath, manifestPath + L".tmp", result.manifest.text); });
    return result;
}

}  // namespace

PublishResult publishGameRelease(const std::wstring& feedFolder, const std::wstring& releaseFolder,
                                 std::uint64_t releaseNumber, std::string_view versionText,
                                 const ReleaseKey& signingKey)
{
    const DWORD attributes = aw::update::fileAttributes(releaseFolder);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        raiseFailure(L"the release folder does not exist: " + releaseFolder);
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
        raiseFailure(L"the launcher file does not exist: " + launcherFile);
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
        raiseFailure(L"the feed has no latest.manifest: " + gamePath);
    }
    FeedContents contents;
    contents.game = *currentRelease(gamePath, aw::update::kLatestManifestName, key, ManifestKind::GameManifest);
    contents.launcher = currentRelease(aw::update::joinPath(feedFolder, aw::update::kLatestLauncherManifestName),
                                       aw::update::kLatestLauncherManifestName, key, ManifestKind::LauncherManifest);

    std::vector<const aw::update::ManifestFile*> listed;
    for (const auto& file : contents.game.files) {
        listed.push_back(&file);
    }
    if (contents.launcher) {
        listed.push_back(&contents.launcher->files.front());
    }
    for (const aw::update::ManifestFile* file : listed) {
        if (!aw::update::fileMatches(storePath(feedFolder, file->sha256Hex), *file, kNeverCancelled)) {
            raiseFailure(L"files/" + widenAscii(file->sha256Hex) + L" for " + displayPath(file->path) +
                         L" is missing or does not match the manifest");
        }
    }
    return contents;
}

}  // namespace aw::publisher
