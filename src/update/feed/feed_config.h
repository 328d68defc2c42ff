// Where the update feed is and which key its manifests must verify with:
// "source.ini" in the state directory, or the feed built into the launcher.
#pragma once

#include <cstdint>
#include <string>

namespace aw::update {

// The feed folder's layout: the current game and launcher manifests, and
// every file of a release under "files/" by its lower-case SHA-256.
inline constexpr wchar_t kLatestManifestName[] = L"latest.manifest";
inline constexpr wchar_t kLatestLauncherManifestName[] = L"latest-launcher.manifest";
inline constexpr wchar_t kFeedFilesFolder[] = L"files";

struct FeedConfig {
    std::wstring feedUrl;      // not yet validated; empty: no feed
    std::string publicKeyHex;  // 144 hexadecimal characters, letter case as written
};

struct FeedEndpoint {
    std::wstring host;
    std::wstring basePath;  // ends in "/"; request paths are this plus a relative name
    std::uint16_t port = 0;
    bool secure = true;  // only HTTPS is ever accepted
};

// The feed this build was made with; an empty URL when it has none.
FeedConfig builtInFeedConfig();

// Read afresh at the start of every job; throws Failure for a "source.ini"
// that names a feed without a well-formed key.
FeedConfig readFeedConfig(const std::wstring& installRoot);

// Splits an HTTPS directory URL; throws Failure for anything else. Called
// only when a job goes online.
FeedEndpoint parseFeedUrl(const std::wstring& url);

// Tells the support log which host a job asks, and nothing else of
// "source.ini": its path, query and key stay out of the log.
void logFeedHost(const FeedConfig& config) noexcept;

}  // namespace aw::update
