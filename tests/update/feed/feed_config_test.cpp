#include "update/feed/feed_config.h"

#include "support/engine_test_helpers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace aw::update {
namespace {

using aw::test::TempDir;
using test::thrownFailure;

const Failure kMissingKey{FailureKind::FeedKeyMissing};
const Failure kBadKey{FailureKind::FeedKeyInvalid};
const Failure kBadUrl{FailureKind::FeedUrlInvalid};
const Failure kNotHttps{FailureKind::FeedNotHttps};

const std::string kKey = "45435331"
                         "20000000" +
                         std::string(128, 'a');

void writeSourceIni(const TempDir& dir, const std::string& content)
{
    aw::test::writeFile(dir / L"AshgroveWarden" / L".launcher-state" / L"source.ini", content);
}

TEST(FeedConfig, APlainBuildHasNoFeedOfItsOwn)
{
    EXPECT_EQ(builtInFeedConfig().feedUrl, L"");
    TempDir dir;
    const FeedConfig config = readFeedConfig(test::native(dir));
    EXPECT_EQ(config.feedUrl, builtInFeedConfig().feedUrl);
    EXPECT_EQ(config.publicKeyHex, builtInFeedConfig().publicKeyHex);
}

TEST(FeedConfig, SourceIniNamesAFeedOnlyWithAWellFormedKey)
{
    std::string withG = kKey;
    withG[143] = 'g';
    std::string upper = kKey;
    upper.replace(8, 16, "ABCDEFABCDEFABCD");
    struct Case {
        std::string ini;
        std::optional<Failure> refusal;
        std::wstring url = {};  // when accepted
        std::string key = {};
    };
    const Case cases[] = {
        {"[Update]\nFeedUrl=https://feed.example/updates/\nPublicKey=" + kKey + "\n", std::nullopt,
         L"https://feed.example/updates/", kKey},
        {"[Update]\r\nFeedUrl = https://feed.example/u/ \r\nPublicKey=" + upper + "\r\n", std::nullopt,
         L"https://feed.example/u/", upper},
        // No feed named: the built-in one, whatever the key says.
        {"[Update]\nFeedUrl=\nPublicKey=nonsense\n", std::nullopt, L"", ""},
        {"[Other]\nFeedUrl=https://feed.example/\n", std::nullopt, L"", ""},
        {"[Update]\nFeedUrl=https://feed.example/\n", kMissingKey},
        {"[Update]\nFeedUrl=https://feed.example/\nPublicKey=" + kKey.substr(1) + "\n", kMissingKey},
        {"[Update]\nFeedUrl=https://feed.example/\nPublicKey=" + kKey + "0\n", kMissingKey},
        {"[Update]\nFeedUrl=https://feed.example/\nPublicKey=" + kKey + std::string(100, '0') + "\n", kMissingKey},
        {"[Update]\nFeedUrl=https://feed.example/\nPublicKey=" + withG + "\n", kBadKey},
        // Validated only when a job goes online.
        {"[Update]\nFeedUrl=http://feed.example/\nPublicKey=" + kKey + "\n", std::nullopt, L"http://feed.example/",
         kKey},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeSourceIni(dir, c.ini);
        FeedConfig config;
        const std::optional<Failure> failure = thrownFailure([&] { config = readFeedConfig(test::native(dir)); });
        if (c.refusal) {
            EXPECT_EQ(failure, c.refusal) << c.ini;
            continue;
        }
        EXPECT_EQ(failure, std::nullopt) << c.ini;
        if (c.url.empty()) {
            EXPECT_EQ(config.feedUrl, builtInFeedConfig().feedUrl) << c.ini;
            EXPECT_EQ(config.publicKeyHex, builtInFeedConfig().publicKeyHex) << c.ini;
        } else {
            EXPECT_EQ(config.feedUrl, c.url) << c.ini;
            EXPECT_EQ(config.publicKeyHex, c.key) << c.ini;
        }
    }
}

TEST(ParseFeedUrl, AcceptsOnlyAnHttpsDirectory)
{
    struct Case {
        std::wstring url;
        std::optional<Failure> refusal;
        std::wstring host = {};
        std::wstring basePath = {};
        std::uint16_t port = 0;
    };
    const Case cases[] = {
        {L"https://feed.example/game/updates/", std::nullopt, L"feed.example", L"/game/updates/", 443},
        {L"https://feed.example/game/updates", std::nullopt, L"feed.example", L"/game/updates/", 443},
        {L"https://feed.example", std::nullopt, L"feed.example", L"/", 443},
        {L"https://feed.example:8443/u/", std::nullopt, L"feed.example", L"/u/", 8443},
        {L"HTTPS://Feed.Example/u/", std::nullopt, L"Feed.Example", L"/u/", 443},
        {L"http://feed.example/u/", kNotHttps},
        // WinHTTP splits only HTTP and HTTPS addresses.
        {L"ftp://feed.example/u/", kBadUrl},
        {L"https://feed.example/u/?x=1", kBadUrl},
        {L"https://feed.example/u/#top", kBadUrl},
        {L"https://feed.example/u /", kBadUrl},
        {L"https://feed.example\\u\\", kBadUrl},
        {L"https://feed.example/u/\r", kBadUrl},
        {L"https://feed.example/u/\n", kBadUrl},
        {L"https://feed.example/\tu/", kBadUrl},
        {L"https://user@feed.example/u/", kBadUrl},
        {L"https://user:secret@feed.example/u/", kBadUrl},
        {L"https:///u/", kBadUrl},
        {L"feed.example/u/", kBadUrl},
        {L"", kBadUrl},
        {L"https://feed.example/" + std::wstring(1001, L'a'), std::nullopt, L"feed.example",
         L"/" + std::wstring(1001, L'a') + L"/", 443},
        {L"https://feed.example/" + std::wstring(1002, L'a'), kBadUrl},
    };
    for (const Case& c : cases) {
        FeedEndpoint endpoint;
        const std::optional<Failure> failure = thrownFailure([&] { endpoint = parseFeedUrl(c.url); });
        EXPECT_EQ(failure, c.refusal) << c.url;
        if (!c.refusal) {
            EXPECT_EQ(endpoint.host, c.host) << c.url;
            EXPECT_EQ(endpoint.basePath, c.basePath) << c.url;
            EXPECT_EQ(endpoint.port, c.port) << c.url;
            EXPECT_TRUE(endpoint.secure);
        }
    }
}

}  // namespace
}  // namespace aw::update
