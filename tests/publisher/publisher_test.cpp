// AshgroveWardenPublisher run as a separate process, as a publisher runs it,
// and the launcher's engine fetching and verifying what it published over
// real TLS.
#include "support/child_process.h"
#include "support/engine_test_helpers.h"
#include "support/feed_server.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/test_releases.h"
#include "update/feed/https_transport.h"
#include "update/manifest/release_key.h"
#include "update/manifest/signed_manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>

namespace aw::update {
namespace {

using aw::test::CapturedRun;
using aw::test::ReleaseFiles;
using aw::test::ServedFeed;
using aw::test::TempDir;

CapturedRun publisher(const std::wstring& arguments)
{
    return aw::test::runCaptured(aw::test::binDir() / L"AshgroveWardenPublisher.exe", arguments);
}

std::wstring quoted(const std::filesystem::path& path)
{
    return L"\"" + path.wstring() + L"\"";
}

std::size_t lineCount(const std::string& output)
{
    return static_cast<std::size_t>(std::count(output.begin(), output.end(), '\n'));
}

void writeRelease(const std::filesystem::path& folder, const ReleaseFiles& files)
{
    for (const auto& [path, content] : files) {
        aw::test::writeFile(folder / std::filesystem::path(path).make_preferred(), content);
    }
}

std::wstring publishGameArguments(const ServedFeed& feed, const std::filesystem::path& release, int number,
                                  const std::wstring& version, const std::filesystem::path& key)
{
    return L"publish-game --feed " + quoted(feed.folder()) + L" --from " + quoted(release) + L" --release " +
           std::to_wstring(number) + L" --version " + version + L" --private-key " + quoted(key);
}

class PublishedFeed : public ::testing::Test {
protected:
    // Keygen, two game releases and a launcher release, through the tool.
    void SetUp() override
    {
        key_ = scratch_ / L"release.key";
        const CapturedRun keygen = publisher(L"keygen --private-key " + quoted(key_));
        ASSERT_EQ(keygen.exitCode, 0u) << keygen.output;
        ASSERT_EQ(keygen.output.size(), 145u) << keygen.output;
        publicKey_ = keygen.output.substr(0, 144);
        ASSERT_TRUE(importReleaseKey(publicKey_));

        first_ = aw::test::gameRelease({{"Engine/Content/Paks/base.pak", "base v1"}, {"Notices.txt", "n"}});
        second_ = aw::test::gameRelease({{"Engine/Content/Paks/base.pak", "base v2"},
                                         {"Engine/Content/Paks/extra.pak", "extra"},
                                         {"Notices.txt", "n"}});
        writeRelease(scratch_ / L"r1", first_);
        writeRelease(scratch_ / L"r2", second_);
        aw::test::writeFile(scratch_ / L"launcher.exe", aw::test::launcherBytes(5000));

        for (const std::wstring& arguments :
             {publishGameArguments(feed_, scratch_ / L"r1", 1, L"1.0.0", key_),
              publishGameArguments(feed_, scratch_ / L"r2", 2, L"1.1.0", key_),
              L"publish-launcher --feed " + quoted(feed_.folder()) + L" --from " + quoted(scratch_ / L"launcher.exe") +
                  L" --release 4 --version 2.0.1 --private-key " + quoted(key_)}) {
            const CapturedRun run = publisher(arguments);
            ASSERT_EQ(run.exitCode, 0u) << run.output;
            EXPECT_EQ(lineCount(run.output), 1u) << run.output;
        }
    }

    std::string fetchOverHttps(const FeedSession& session, const std::wstring& name, bool missingAllowed = false)
    {
        const std::atomic<bool> idle{false};
        return fetchManifest(session, name, idle, missingAllowed).value_or("(none)");
    }

    TempDir scratch_;
    ServedFeed feed_;
    std::filesystem::path key_;
    std::string publicKey_;
    ReleaseFiles first_;
    ReleaseFiles second_;
};

TEST_F(PublishedFeed, IsWhatTheEngineFetchesAndAccepts)
{
    const CapturedRun verify = publisher(L"verify --feed " + quoted(feed_.folder()) + L" --public-key " +
                                         std::wstring(publicKey_.begin(), publicKey_.end()));
    EXPECT_EQ(verify.exitCode, 0u) << verify.output;
    EXPECT_NE(verify.output.find("game release 2 (1.1.0), 5 files"), std::string::npos) << verify.output;
    EXPECT_NE(verify.output.find("launcher release 4 (2.0.1), 1 file, 5000 bytes"), std::string::npos) << verify.output;

    const FeedSession session = openFeedSession(FeedConfig{feed_.url(), publicKey_});
    const ReleaseKey key = importReleaseKey(publicKey_);
    const ReleaseManifest game =
        parseReleaseManifest(fetchOverHttps(session, L"latest.manifest"), key, ManifestKind::GameManifest);
    EXPECT_EQ(game.releaseNumber, 2u);
    EXPECT_EQ(game.versionText, L"1.1.0");
    ASSERT_EQ(game.files.size(), second_.size());
    for (const ManifestFile& file : game.files) {
        // Every listed file is in the store under its digest, over HTTPS too.
        EXPECT_EQ(fetchOverHttps(session, L"files/" + std::wstring(file.sha256Hex.begin(), file.sha256Hex.end())),
                  second_.at(file.path))
            << file.path;
    }
    const ReleaseManifest launcher =
        parseReleaseManifest(fetchOverHttps(session, L"latest-launcher.manifest"), key, ManifestKind::LauncherManifest);
    EXPECT_EQ(launcher.releaseNumber, 4u);
    EXPECT_EQ(launcher.files.at(0).size, 5000u);
    // The first release's file stays in the store for clients still on it.
    EXPECT_TRUE(std::filesystem::exists(feed_.folder() / L"files" / aw::test::sha256Hex("base v1")));
}

TEST_F(PublishedFeed, RefusesALowerOrReusedReleaseNumberAndChangesNothing)
{
    const auto before = test::treeOf(feed_.folder());
    writeRelease(scratch_ / L"r2b", aw::test::gameRelease({{"Notices.txt", "other"}}));
    const struct {
        std::wstring arguments;
        const char* says;
    } refused[] = {
        {publishGameArguments(feed_, scratch_ / L"r1", 1, L"1.0.0", key_), "lower than the feed's current release 2"},
        {publishGameArguments(feed_, scratch_ / L"r2b", 2, L"1.1.0", key_), "already published with other content"},
        {L"publish-launcher --feed " + quoted(feed_.folder()) + L" --from " + quoted(scratch_ / L"launcher.exe") +
             L" --release 3 --version 2.0.0 --private-key " + quoted(key_),
         "lower than the feed's current release 4"},
    };
    for (const auto& c : refused) {
        const CapturedRun run = publisher(c.arguments);
        EXPECT_EQ(run.exitCode, 1u) << run.output;
        EXPECT_EQ(lineCount(run.output), 1u) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        EXPECT_EQ(test::treeOf(feed_.folder()), before);
    }
    // The same release again is no change at all.
    const CapturedRun again = publisher(publishGameArguments(feed_, scratch_ / L"r2", 2, L"1.1.0", key_));
    EXPECT_EQ(again.exitCode, 0u) << again.output;
    EXPECT_NE(again.output.find("already published; nothing changed"), std::string::npos) << again.output;
    EXPECT_EQ(test::treeOf(feed_.folder()), before);
}

TEST_F(PublishedFeed, RefusesBadInputWithOneLineAndLeavesTheFeedAsItWas)
{
    const auto before = test::treeOf(feed_.folder());
    writeRelease(scratch_ / L"saved", aw::test::gameRelease({{"AshgroveWarden/Saved/settings.ini", "x"}}));
    writeRelease(scratch_ / L"nolaunch", {{"Notices.txt", "n"}});
    const std::wstring key = quoted(key_);
    const struct {
        std::wstring arguments;
        DWORD exitCode;
        const char* says;
    } refused[] = {
        {publishGameArguments(feed_, scratch_ / L"saved", 3, L"1.2.0", key_), 1, "refuses the path"},
        {publishGameArguments(feed_, scratch_ / L"nolaunch", 3, L"1.2.0", key_), 1,
         "the launcher would refuse this release"},
        {publishGameArguments(feed_, scratch_ / L"r2", 3, L"1.2.0_rc", key_), 1, "the version must be"},
        {publishGameArguments(feed_, scratch_ / L"r2", 0, L"1.2.0", key_), 1, "release number must be 1 or more"},
        {publishGameArguments(feed_, scratch_ / L"missing", 3, L"1.2.0", key_), 1, "does not exist"},
        {publishGameArguments(feed_, scratch_ / L"r2", 3, L"1.2.0", scratch_ / L"no.key"), 1,
         "cannot open the private key file"},
        {publishGameArguments(feed_, scratch_ / L"r2", 3, L"1.2.0", scratch_ / L"r2" / L"Notices.txt"), 1,
         "not a release private key"},
        {L"publish-game --feed " + quoted(feed_.folder()) + L" --release 3", 2, "is missing"},
        {L"publish-game --colour blue", 2, "unknown option --colour"},
        {L"keygen --private-key " + key, 1, "already exists"},
        {L"verify --feed " + quoted(feed_.folder()) + L" --public-key " + std::wstring(144, L'0'), 1,
         "the public key is not usable"},
    };
    for (const auto& c : refused) {
        const CapturedRun run = publisher(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_EQ(lineCount(run.output), 1u) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        EXPECT_EQ(test::treeOf(feed_.folder()), before);
    }
    // Not a word of the private key reaches the output.
    EXPECT_EQ(publisher(L"public-key --private-key " + key).output, publicKey_ + "\n");
}

TEST_F(PublishedFeed, VerifyFindsAStoredFileThatNoLongerMatches)
{
    const std::string digest = aw::test::sha256Hex("extra");
    aw::test::writeFile(feed_.folder() / L"files" / digest, "extrA");
    const CapturedRun run = publisher(L"verify --feed " + quoted(feed_.folder()) + L" --public-key " +
                                      std::wstring(publicKey_.begin(), publicKey_.end()));
    EXPECT_EQ(run.exitCode, 1u) << run.output;
    EXPECT_NE(run.output.find("files/" + digest + " for Engine/Content/Paks/extra.pak"), std::string::npos)
        << run.output;
    // Nor is a damaged store mended by the next publish.
    writeRelease(scratch_ / L"r3", second_);
    const CapturedRun publish = publisher(publishGameArguments(feed_, scratch_ / L"r3", 3, L"1.2.0", key_));
    EXPECT_EQ(publish.exitCode, 1u) << publish.output;
    EXPECT_NE(publish.output.find("does not hold the bytes its name promises"), std::string::npos) << publish.output;
}

}  // namespace
}  // namespace aw::update

namespace aw::update {
namespace {

// The helpers later tests publish their feeds with go through the same code.
TEST(PublishingHelpers, PublishAFeedTheEngineAccepts)
{
    ServedFeed feed;
    const aw::test::TestReleaseKey& key = aw::test::sharedReleaseKey();
    aw::test::publishGame(feed.folder(), key, 5, "0.5", aw::test::gameRelease({{"Notices.txt", "n"}}));
    aw::test::publishLauncher(feed.folder(), key, 2, "1.0", aw::test::launcherBytes(4096));
    EXPECT_EQ(test::failureOf([&] { aw::test::publishGame(feed.folder(), key, 4, "0.4", aw::test::gameRelease()); }),
              L"release 4 is lower than the feed's current release 5");

    const FeedSession session = openFeedSession(FeedConfig{feed.url(), key.publicKeyHex});
    const std::atomic<bool> idle{false};
    const ReleaseManifest game = parseReleaseManifest(*fetchManifest(session, L"latest.manifest", idle, false),
                                                      key.verifying(), ManifestKind::GameManifest);
    EXPECT_EQ(game.releaseNumber, 5u);
    EXPECT_EQ(game.files.size(), 3u);
    const ReleaseManifest launcher =
        parseReleaseManifest(*fetchManifest(session, L"latest-launcher.manifest", idle, false), key.verifying(),
                             ManifestKind::LauncherManifest);
    EXPECT_EQ(launcher.files.at(0).sha256Hex, aw::test::sha256Hex(aw::test::launcherBytes(4096)));
}

}  // namespace
}  // namespace aw::update
