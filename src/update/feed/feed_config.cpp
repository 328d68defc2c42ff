/*
 * Chooses the feed a job uses and splits its address into the parts WinHTTP needs. readFeedConfig
 * takes address and key together from one source, "source.ini" or the built-in values, so a key is
 * not paired with the other source's feed. It checks the key's form but not the address;
 * parseFeedUrl judges that later, so a bad URL surfaces only when it is parsed. logFeedHost goes
 * through the same parsing but turns a failure into a log line.
 */
#include "update/feed/feed_config.h"

#include "common/support_log.h"
#include "update/core/failure.h"
#include "update/core/file_operations.h"
#include "update/core/state_directory.h"
#include "update/feed/feed_defaults.h"
#include "update/feed/winhttp_library.h"

#include <windows.h>

namespace aw::update {

namespace {

constexpr wchar_t kDefaultFeedPath[] = L"/game/ashgrovewarden/updates/";
constexpr DWORD kFeedUrlBufferChars = 1024;
// Room for a key longer than 144 characters to show itself as such.
constexpr DWORD kPublicKeyBufferChars = 160;
constexpr DWORD kPublicKeyChars = 144;
// GetPrivateProfileStringW cuts a longer value to 1023 characters, one above this limit, so
// parseFeedUrl refuses a cut URL instead of using it.
constexpr std::size_t kMaxFeedUrlChars = 1022;

constexpr FailureKind kInvalidUrl = FailureKind::FeedUrlInvalid;

// Accepts ASCII alone, whatever the locale, which lets readFeedConfig narrow the characters to
// char without loss.
bool asciiHexDigit(wchar_t c) noexcept
{
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

}  // namespace

FeedConfig builtInFeedConfig()
{
    FeedConfig config;
    if (kDefaultFeedHost[0] != L'\0') {
        config.feedUrl = std::wstring(L"https://") + kDefaultFeedHost + kDefaultFeedPath;
    }
    config.publicKeyHex = kDefaultReleasePublicKey;
    return config;
}

FeedConfig readFeedConfig(const std::wstring& installRoot)
{
    const std::wstring path = statePath(installRoot, L"source.ini", false);
    if (!pathExists(path)) {
        return builtInFeedConfig();
    }
    wchar_t url[kFeedUrlBufferChars] = {};
    ::GetPrivateProfileStringW(L"Update", L"FeedUrl", L"", url, kFeedUrlBufferChars, path.c_str());
    wchar_t key[kPublicKeyBufferChars] = {};
    const DWORD keyChars =
        ::GetPrivateProfileStringW(L"Update", L"PublicKey", L"", key, kPublicKeyBufferChars, path.c_str());
    // Without an address the file counts as absent even when it holds a key: that key is dropped
    // and the built-in one stays.
    if (url[0] == L'\0') {
        return builtInFeedConfig();
    }
    // An absent key gives 0 here and an overlong one at most 159, so both fail this test.
    if (keyChars != kPublicKeyChars) {
        raiseFailure(FailureKind::FeedKeyMissing);
    }
    FeedConfig config;
    config.feedUrl = url;
    for (DWORD i = 0; i < keyChars; ++i) {
        if (!asciiHexDigit(key[i])) {
            raiseFailure(FailureKind::FeedKeyInvalid);
        }
        config.publicKeyHex += static_cast<char>(key[i]);
    }
    return config;
}

FeedEndpoint parseFeedUrl(const std::wstring& url)
{
    if (url.size() > kMaxFeedUrlChars || url.find_first_of(L"?#\\ \r\n\t") != std::wstring::npos) {
        raiseFailure(kInvalidUrl);
    }
    // Every part is asked for, so that a user name, password or query
    // cannot slip through unseen; -1 lengths return pointers into url.
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUserNameLength = static_cast<DWORD>(-1);
    parts.dwPasswordLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!winHttp().crackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
        raiseFailure(kInvalidUrl);
    }
    if (parts.dwHostNameLength == 0 || parts.dwUserNameLength != 0 || parts.dwPasswordLength != 0 ||
        parts.dwExtraInfoLength != 0) {
        raiseFailure(kInvalidUrl);
    }
    if (parts.nScheme != INTERNET_SCHEME_HTTPS) {
        raiseFailure(FailureKind::FeedNotHttps);
    }
    FeedEndpoint endpoint;
    // The parts point into url with no terminator of their own, so their lengths must be used.
    endpoint.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    if (parts.lpszUrlPath != nullptr) {
        endpoint.basePath.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    }
    // Relative names are appended without a separator: "/updates" becomes "/updates/", and an
    // empty path "/".
    if (endpoint.basePath.empty() || endpoint.basePath.back() != L'/') {
        endpoint.basePath += L'/';
    }
    endpoint.port = parts.nPort;
    endpoint.secure = true;
    return endpoint;
}

void logFeedHost(const FeedConfig& config) noexcept
{
    try {
        const FeedEndpoint endpoint = parseFeedUrl(config.feedUrl);
        logEvent("feed", LogFields().add("host", endpoint.host).add("port", std::uint64_t{endpoint.port}));
    } catch (...) {
        logEventWith("feed", [](LogFields& fields) { fields.add("host", "unusable"); });
    }
}

}  // namespace aw::update
