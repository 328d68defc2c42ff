// Publishing releases into a feed folder and checking a feed as the
// launcher would. Every path passes the launcher's own rules and every
// manifest its own parser before anything is written; files, their chunk
// indexes and a game file's compressed store and store index land under
// "files/" first, then the manifest being replaced under
// "history/", and the new manifest last, each renamed into place, so a
// client never sees a manifest whose files are not there yet.
#pragma once

#include "publisher/download_cost.h"
#include "update/manifest/release_key.h"
#include "update/manifest/release_manifest.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace aw::publisher {

struct PublishResult {
    aw::update::ReleaseManifest manifest;
    bool alreadyPublished = false;  // the feed held this very release; nothing was written
    std::size_t filesStored = 0;    // files new to the feed's store
    // A game release's cost for a player of the release it replaced (or a
    // new player when there was none); empty for a launcher release and
    // when nothing was published.
    std::optional<DownloadCost> cost;
};

// Publishes every file below `releaseFolder` as the game release
// `releaseNumber` into "latest.manifest", with a chunk index beside each
// file of at least kMinChunkedFileSize and a compressed store beside each
// file (chunk_stores.h), and keeps the manifest it replaces
// under "history/". Refuses (throws Failure, writes
// nothing) a path the launcher refuses, a release the launcher's parser
// refuses, a number lower than the feed's current one, or the current
// number with other content.
PublishResult publishGameRelease(const std::wstring& feedFolder, const std::wstring& releaseFolder,
                                 std::uint64_t releaseNumber, std::string_view versionText,
                                 const aw::update::ReleaseKey& signingKey);

// The same for a launcher executable and "latest-launcher.manifest".
PublishResult publishLauncherRelease(const std::wstring& feedFolder, const std::wstring& launcherFile,
                                     std::uint64_t releaseNumber, std::string_view versionText,
                                     const aw::update::ReleaseKey& signingKey);

struct FeedContents {
    aw::update::ReleaseManifest game;
    std::optional<aw::update::ReleaseManifest> launcher;
    // What a launcher copes with but should not meet, one sentence each:
    // a large game file without a chunk index that decodes, a game file
    // whose compressed store or store index a launcher cannot use.
    std::vector<std::wstring> warnings;
};

// Parses the feed's manifests with the launcher's parser and the given
// public key text and checks the size and digest of every listed file,
// then decodes every compressed store.
// Throws PublishError or the engine's Failure naming the first problem.
FeedContents verifyFeed(const std::wstring& feedFolder, std::string_view publicKeyText);

}  // namespace aw::publisher
