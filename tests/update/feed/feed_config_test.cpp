#include "update/feed/feed_config.h"

#include "support/engine_test_helpers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace aw::update {
namespace {

using aw::test::TempDir;
using test::failureOf;

constexpr wchar_t kMissingKey[] = L"更新源缺少有效的发布公钥。";
constexpr wchar_t kBadKey[] = L"更新源的发布公钥无效。";
constexpr wchar_t kBadUrl[] = L"更新源地址无效。请填写 HTTPS 目录地址。";
constexpr wchar_t kNotHttps[] = L"在线更新需要 HTTPS 更新源。";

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
        const wchar_t* message;
        std::wstring url = {};  // when accepted
        std::string key = {};
    };
    const Case cases[] = {
        {"[Update]\nFeedUrl=https://feed.example/updates/\nPublicKey=" + kKey + "\n", nullptr,
         L"https://feed.example/updates/", kKey},
        {"[Update]\r\nFeedUrl = https://feed.example/u/ \r\nPublicKey=" + upper + "\r\n", nullptr,
         L"https://feed.example/u/", upper},
        // No feed named: the built-in one, whatever the key says.
        {"[Update]\nFeedUrl=\nPublicKey=nonsense\n", nullptr, L"", ""},
        {"[Other]\nFeedUrl=https://feed.example/\n", nullptr, L"", ""},
        {"[Update]\nFeedUrl=https://feed.example/\n", kMissingKey},
        {"[Update]\nFeedUrl=https://feed.example/\nPublicKey=" + kKey.substr(1) + "\n", kMissingKey},
        {"[Update]\nFeedUrl=https://feed.example/\nPublicKey=" + kKey + "0\n", kMissingKey},
        {"[Update]\nFeedUrl=https://feed.example/\nPublicKey=" + kKey + std::string(100, '0') + "\n", kMissingKey},
        {"[Update]\nFeedUrl=https://feed.example/\nPublicKey=" + withG + "\n", kBadKey},
        // Validated only when a job goes online.
        {"[Update]\nFeedUrl=http://feed.example/\nPublicKey=" + kKey + "\n", nullptr, L"http://feed.example/", kKey},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeSourceIni(dir, c.ini);
        FeedConfig config;
        const std::wstring failure = failureOf([&] { config = readFeedConfig(test::native(dir)); });
        if (c.message != nullptr) {
            EXPECT_EQ(failure, c.message) << c.ini;
            continue;
        }
        EXPECT_EQ(failure, L"") << c.ini;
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
        const wchar_t* message;
        std::wstring host = {};
        std::wstring basePath = {};
        std::uint16_t port = 0;
    };
    const Case cases[] = {
        {L"https://feed.example/game/updates/", nullptr, L"feed.example", L"/game/updates/", 443},
        {L"https://feed.example/game/updates", nullptr, L"feed.example", L"/game/updates/", 443},
        {L"https://feed.example", nullptr, L"feed.example", L"/", 443},
        {L"https://feed.example:8443/u/", nullptr, L"feed.example", L"/u/", 8443},
        {L"HTTPS://Feed.Example/u/", nullptr, L"Feed.Example", L"/u/", 443},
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
        {L"https://feed.example/" + std::wstring(1001, L'a'), nullptr, L"feed.example",
         L"/" + std::wstring(1001, L'a') + L"/", 443},
        {L"https://feed.example/" + std::wstring(1002, L'a'), kBadUrl},
    };
    for (const Case& c : cases) {
        FeedEndpoint endpoint;
        const std::wstring failure = failureOf([&] { endpoint = parseFeedUrl(c.url); });
        EXPECT_EQ(failure, c.message == nullptr ? L"" : c.message) << c.url;
        if (c.message == nullptr) {
            EXPECT_EQ(endpoint.host, c.host) << c.url;
            EXPECT_EQ(endpoint.basePath, c.basePath) << c.url;
            EXPECT_EQ(endpoint.port, c.port) << c.url;
            EXPECT_TRUE(endpoint.secure);
        }
    }
}

}  // namespace
}  // namespace aw::update
