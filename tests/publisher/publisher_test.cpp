// AshgroveWardenPublisher run as a separate process, as a publisher runs it,
// and the launcher's engine fetching and verifying what it published over
// real TLS.
#include "publisher/chunk_stores.h"
#include "publisher/download_cost.h"
#include "publisher/feed_files.h"
#include "publisher/feed_publishing.h"
#include "publisher/release_signing.h"
#include "support/child_process.h"
#include "support/engine_test_helpers.h"
#include "support/feed_server.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/test_releases.h"
#include "update/feed/https_transport.h"
#include "update/manifest/chunk_codec.h"
#include "update/manifest/chunk_index.h"
#include "update/manifest/chunk_store.h"
#include "update/manifest/file_chunks.h"
#include "update/manifest/file_hash.h"
#include "update/manifest/launcher_build.h"
#include "update/manifest/release_key.h"
#include "update/manifest/signed_manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace aw::update {
namespace {

using aw::test::CapturedRun;
using aw::test::ReleaseFiles;
using aw::test::ServedFeed;
using aw::test::TempDir;

// What the publisher's tool would print for the error `action` throws: its
// own message, or its English for an engine Failure; empty for none.
std::wstring publishErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const aw::publisher::PublishError& error) {
        return error.message;
    } catch (const Failure& failure) {
        return aw::publisher::englishFailureText(failure);
    }
    return {};
}

// Launcher releases above this build's own, which every launcher takes.
const std::uint64_t kLauncherRelease = kBuiltInLauncherRelease + 2;

// The arguments travel as one command-line string, so a caller has to quote each path itself. The
// result carries the exit code and the output, which the tests print when a check fails.
CapturedRun publisher(const std::wstring& arguments)
{
    return aw::test::runCaptured(aw::test::binDir() / L"AshgroveWardenPublisher.exe", arguments);
}

// Keeps a path with spaces a single argument. Nothing inside is escaped, which is enough because a
// Windows file name cannot contain a quotation mark.
std::wstring quoted(const std::filesystem::path& path)
{
    return L"\"" + path.wstring() + L"\"";
}

// Counts line feeds, not pieces of text: "a\nb" gives 1 and "a" gives 0. An expected count of 1
// therefore also requires the message to end its line.
std::size_t lineCount(const std::string& output)
{
    return static_cast<std::size_t>(std::count(output.begin(), output.end(), '\n'));
}

// One refusal: exit code 1, a single line that says `says`, and the feed
// exactly as it was.
void expectRefused(const std::wstring& arguments, const std::string& says, const std::filesystem::path& feed,
                   const std::map<std::string, std::string>& before)
{
    // The caller takes the snapshot in `before` ahead of this run. The checks are EXPECT ones, so
    // a wrong exit code doesn't hide a wrong message or a changed feed.
    const CapturedRun run = publisher(arguments);
    EXPECT_EQ(run.exitCode, 1u) << run.output;
    EXPECT_EQ(lineCount(run.output), 1u) << run.output;
    EXPECT_NE(run.output.find(says), std::string::npos) << run.output;
    EXPECT_EQ(test::treeOf(feed), before);
}

// The keys of a release use forward slashes, as manifest paths do; make_preferred turns them into
// the platform's separators before the file is written.
void writeRelease(const std::filesystem::path& folder, const ReleaseFiles& files)
{
    for (const auto& [path, content] : files) {
        aw::test::writeFile(folder / std::filesystem::path(path).make_preferred(), content);
    }
}

// The version goes in without quotes, so a test value must not contain a space. Nothing is checked
// here, which lets the tests pass bad numbers and versions through to the tool.
std::wstring publishGameArguments(const ServedFeed& feed, const std::filesystem::path& release, int number,
                                  const std::wstring& version, const std::filesystem::path& key)
{
    return L"publish-game --feed " + quoted(feed.folder()) + L" --from " + quoted(release) + L" --release " +
           std::to_wstring(number) + L" --version " + version + L" --private-key " + quoted(key);
}

// Takes a plain folder where the game variant takes a ServedFeed, so that a test can also name a
// feed that no server offers and that does not exist yet.
std::wstring publishLauncherArguments(const std::filesystem::path& feed, const std::filesystem::path& launcher,
                                      std::uint64_t number, const std::wstring& version,
                                      const std::filesystem::path& key)
{
    return L"publish-launcher --feed " + quoted(feed) + L" --from " + quoted(launcher) + L" --release " +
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

        // Each publish says what it published, and a game release what
        // its players download, compressed and raw: the whole release for a
        // new player, then each changed file (small ones always whole) and
        // the total. A frame of a few bytes is longer than they are.
        const struct {
            std::wstring arguments;
            std::string output;
        } publishes[] = {
            {publishGameArguments(feed_, scratch_ / L"r1", 1, L"1.0.0", key_),
             "published game release 1 (1.0.0), 4 files, 20 bytes; 4 new in the file store\n"
             "a new player downloads the whole release, 20 B (20 B raw) in 4 files\n"},
            {publishGameArguments(feed_, scratch_ / L"r2", 2, L"1.1.0", key_),
             "published game release 2 (1.1.0), 5 files, 25 bytes; 2 new in the file store\n"
             "  whole      7 B (7 B raw)  Engine/Content/Paks/base.pak\n"
             "  whole      5 B (5 B raw)  Engine/Content/Paks/extra.pak\n"
             "a player of release 1 downloads 12 B (12 B raw) of 12 B in 2 files\n"},
            {publishLauncherArguments(feed_.folder(), scratch_ / L"launcher.exe", kLauncherRelease, L"2.0.1", key_),
             "published launcher release " + std::to_string(kLauncherRelease) +
                 " (2.0.1), 1 file, 5000 bytes; 1 new in the file store\n"},
        };
        for (const auto& publish : publishes) {
            const CapturedRun run = publisher(publish.arguments);
            ASSERT_EQ(run.exitCode, 0u) << run.output;
            EXPECT_EQ(run.output, publish.output);
        }
    }

    std::wstring verifyArguments() const
    {
        // Widening character by character is enough for the key, which is plain ASCII text.
        return L"verify --feed " + quoted(feed_.folder()) + L" --public-key " +
               std::wstring(publicKey_.begin(), publicKey_.end());
    }

    // A file the feed doesn't have comes back as the text "(none)". A comparison with the expected
    // content then fails with a readable message, and no empty optional is dereferenced.
    std::string fetchOverHttps(const FeedSession& session, const std::wstring& name, bool missingAllowed = false)
    {
        const std::atomic<bool> idle{false};
        return fetchManifest(session, name, idle, missingAllowed).value_or("(none)");
    }

    // Releases, launcher and key are prepared here and not in the feed's folder, so setting up a
    // case leaves the tree that the tests compare untouched.
    TempDir scratch_;
    ServedFeed feed_;
    std::filesystem::path key_;
    std::string publicKey_;
    ReleaseFiles first_;
    ReleaseFiles second_;
};

// Checks the feed from both sides: first with the tool's own verify command, then with the code a
// launcher uses, which opens a session, fetches each manifest and parses it against the public
// key.
TEST_F(PublishedFeed, IsWhatTheEngineFetchesAndAccepts)
{
    const CapturedRun verify = publisher(L"verify --feed " + quoted(feed_.folder()) + L" --public-key " +
                                         std::wstring(publicKey_.begin(), publicKey_.end()));
    // The five files are the three that SetUp names for the second release and two that
    // gameRelease adds.
    EXPECT_EQ(verify.exitCode, 0u) << verify.output;
    EXPECT_NE(verify.output.find("game release 2 (1.1.0), 5 files"), std::string::npos) << verify.output;
    EXPECT_NE(
        verify.output.find("launcher release " + std::to_string(kLauncherRelease) + " (2.0.1), 1 file, 5000 bytes"),
        std::string::npos)
        << verify.output;

    const FeedSession session = openFeedSession(FeedConfig{feed_.url(), publicKey_});
    const ReleaseKey key = importReleaseKey(publicKey_);
    const ReleaseManifest game =
        parseReleaseManifest(fetchOverHttps(session, L"latest.manifest"), key, ManifestKind::GameManifest);
    EXPECT_EQ(game.releaseNumber, 2u);
    EXPECT_EQ(game.versionText, L"1.1.0");
    // Equal counts close the gap the loop leaves. The loop proves that each listed file belongs to
    // the release, as at() throws for an unknown path; the count shows that none of the release's
    // files is left out.
    ASSERT_EQ(game.files.size(), second_.size());
    for (const ManifestFile& file : game.files) {
        // Every listed file is in the store under its digest, over HTTPS too.
        EXPECT_EQ(fetchOverHttps(session, L"files/" + std::wstring(file.sha256Hex.begin(), file.sha256Hex.end())),
                  second_.at(file.path))
            << file.path;
    }
    const ReleaseManifest launcher =
        parseReleaseManifest(fetchOverHttps(session, L"latest-launcher.manifest"), key, ManifestKind::LauncherManifest);
    EXPECT_EQ(launcher.releaseNumber, kLauncherRelease);
    EXPECT_EQ(launcher.files.at(0).size, 5000u);
    // The first release's file stays in the store for clients still on it.
    EXPECT_TRUE(std::filesystem::exists(feed_.folder() / L"files" / aw::test::sha256Hex("base v1")));
}

TEST_F(PublishedFeed, RefusesALowerOrReusedReleaseNumberAndChangesNothing)
{
    // Taken once, after SetUp has published. Every refused run, and the repeated one at the end,
    // has to leave exactly this tree.
    const auto before = test::treeOf(feed_.folder());
    writeRelease(scratch_ / L"r2b", aw::test::gameRelease({{"Notices.txt", "other"}}));
    // The launcher case uses kLauncherRelease - 1, which is still one above the launcher's own
    // release. Only the comparison with the feed can refuse it, so the expected message is not the
    // one about the launcher's own release. That is why kLauncherRelease lies two above the
    // built-in number and not one.
    const struct {
        std::wstring arguments;
        std::string says;
    } refused[] = {
        {publishGameArguments(feed_, scratch_ / L"r1", 1, L"1.0.0", key_), "lower than the feed's current release 2"},
        {publishGameArguments(feed_, scratch_ / L"r2b", 2, L"1.1.0", key_), "already published with other content"},
        {publishLauncherArguments(feed_.folder(), scratch_ / L"launcher.exe", kLauncherRelease - 1, L"2.0.0", key_),
         "lower than the feed's current release " + std::to_string(kLauncherRelease)},
    };
    for (const auto& c : refused) {
        expectRefused(c.arguments, c.says, feed_.folder(), before);
    }
    // The same release again is no change at all.
    const CapturedRun again = publisher(publishGameArguments(feed_, scratch_ / L"r2", 2, L"1.1.0", key_));
    // Success and not a refusal: number, version and content all match what is published. The r2b
    // case above fails because it brings other content under the same number and version.
    EXPECT_EQ(again.exitCode, 0u) << again.output;
    EXPECT_NE(again.output.find("already published; nothing changed"), std::string::npos) << again.output;
    EXPECT_EQ(test::treeOf(feed_.folder()), before);
}

TEST_F(PublishedFeed, RefusesBadInputWithOneLineAndLeavesTheFeedAsItWas)
{
    const auto before = test::treeOf(feed_.folder());
    writeRelease(scratch_ / L"saved", aw::test::gameRelease({{"AshgroveWarden/Saved/settings.ini", "x"}}));
    // Written without gameRelease, so the release lacks the executables that a game manifest has
    // to list.
    writeRelease(scratch_ / L"nolaunch", {{"Notices.txt", "n"}});
    const std::wstring key = quoted(key_);
    // The exit codes tell two kinds of failure apart. A command line that lacks an option or holds
    // an unknown one ends with 2; a well-formed command whose input or key is refused ends with 1.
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
    // All cases share one feed and one snapshot. If a run did write something, the cases after it
    // would fail the tree comparison too, so the first failure is the one to look at.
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
    // The replacement "extrA" has the same five bytes in length as "extra", so a comparison of
    // sizes would miss it. Only hashing the stored content shows the damage.
    const std::string digest = aw::test::sha256Hex("extra");
    aw::test::writeFile(feed_.folder() / L"files" / digest, "extrA");
    const CapturedRun run = publisher(L"verify --feed " + quoted(feed_.folder()) + L" --public-key " +
                                      std::wstring(publicKey_.begin(), publicKey_.end()));
    EXPECT_EQ(run.exitCode, 1u) << run.output;
    EXPECT_NE(run.output.find("files/" + digest + " for Engine/Content/Paks/extra.pak"), std::string::npos)
        << run.output;
    // Nor is a damaged store mended by the next publish.
    writeRelease(scratch_ / L"r3", second_);
    // Release 3 has the same files as release 2, so its digest for extra.pak names the damaged
    // file already in the store. The publish has to read that file and refuse, and not take its
    // presence as proof.
    const CapturedRun publish = publisher(publishGameArguments(feed_, scratch_ / L"r3", 3, L"1.2.0", key_));
    EXPECT_EQ(publish.exitCode, 1u) << publish.output;
    EXPECT_NE(publish.output.find("does not hold the bytes its name promises"), std::string::npos) << publish.output;
}

// What no launcher could fetch, accept or install is refused before anything
// is written: the store and the manifests stay exactly as they were.
TEST_F(PublishedFeed, RefusesWhatNoLauncherCouldUseAndWritesNothing)
{
    // Release 2 holds Engine/Content/Paks/base.pak, a file in the folder
    // Engine/Content/Paks; the launcher compares paths without letter case.
    writeRelease(scratch_ / L"file-to-folder",
                 aw::test::gameRelease({{"Engine/Content/Paks/Base.pak/inner.bin", "i"}, {"Notices.txt", "n"}}));
    writeRelease(scratch_ / L"folder-to-file",
                 aw::test::gameRelease({{"engine/content/paks", "p"}, {"Notices.txt", "n"}}));
    writeRelease(scratch_ / L"non-ascii", aw::test::gameRelease({{"Notices.txt", "n"}}));
    // Added separately with a wide path, since the keys of ReleaseFiles are narrow strings. The
    // expected message below spells the same two characters as their UTF-8 bytes.
    aw::test::writeFile(scratch_ / L"non-ascii" / L"AshgroveWarden" / L"Content" / L"\u5730\u56fe.pak", "map");
    // As many files as the format allows, each path within its limit: the
    // parser takes the manifest, a launcher's fetch stops short of it. In
    // 64 folders, as Wine makes a file in a time that grows with its folder.
    ReleaseFiles many = aw::test::gameRelease({{"Notices.txt", "n"}});
    // The number at the end of each name keeps the keys distinct, so the map grows on every pass
    // and the loop ends. A path comes to about 200 characters: 28 for the folders, up to 3 for the
    // numbered one, 160 letters, the number and the extension. That stays below the 220 bytes a
    // path may have.
    for (int i = 1000; many.size() < kMaxManifestFiles; ++i) {
        many["AshgroveWarden/Content/Paks/" + std::to_string(i % 64) + "/" + std::string(160, 'n') + std::to_string(i) +
             ".pak"] = "m";
    }
    writeRelease(scratch_ / L"huge", many);
    // Named but not created. A refused first publish must not even make the feed's folder, which
    // the loop below checks after every case.
    const std::filesystem::path freshFeed = scratch_ / L"fresh-feed";
    const std::string builtIn = std::to_string(kBuiltInLauncherRelease);

    const auto before = test::treeOf(feed_.folder());
    // In the first launcher case the number is below both the feed's current release and the
    // launcher's own; the message has to name the latter. The case with the fresh feed has no
    // current release to compare with, so only the launcher's own number can refuse release 4,
    // which needs kBuiltInLauncherRelease to be above 4.
    const struct {
        std::wstring arguments;
        std::string says;
    } refused[] = {
        {publishGameArguments(feed_, scratch_ / L"huge", 3, L"1.2.0", key_),
         "bytes, more than the 1048576 a launcher reads"},
        {publishLauncherArguments(feed_.folder(), scratch_ / L"launcher.exe", kBuiltInLauncherRelease - 1, L"1.0.0",
                                  key_),
         "launcher release " + std::to_string(kBuiltInLauncherRelease - 1) + " is lower than " + builtIn +
             ", the launcher's own release"},
        {publishLauncherArguments(freshFeed, scratch_ / L"launcher.exe", 4, L"1.0.0", key_),
         "launcher release 4 is lower than " + builtIn},
        {publishGameArguments(feed_, scratch_ / L"file-to-folder", 3, L"1.2.0", key_),
         "the launcher cannot update release 2 to release 3: Engine/Content/Paks/base.pak is a file in release 2 "
         "and a folder in release 3 (Engine/Content/Paks/Base.pak/inner.bin)"},
        {publishGameArguments(feed_, scratch_ / L"folder-to-file", 3, L"1.2.0", key_),
         "the launcher cannot update release 2 to release 3: engine/content/paks is a file in release 3 and a "
         "folder in release 2 (Engine/Content/Paks/base.pak)"},
        {publishGameArguments(feed_, scratch_ / L"non-ascii", 3, L"1.2.0", key_),
         "the launcher accepts only ASCII file names: AshgroveWarden\\Content\\\xe5\x9c\xb0\xe5\x9b\xbe.pak"},
    };
    for (const auto& c : refused) {
        expectRefused(c.arguments, c.says, feed_.folder(), before);
        EXPECT_FALSE(std::filesystem::exists(freshFeed));
    }
}

// A feed the launcher cannot use, however it came to be, is named by what is
// wrong with it: a manifest past the fetch limit is not one that "does not
// verify", and a launcher below the launcher's own release fails verify.
TEST_F(PublishedFeed, VerifyAndPublishNameWhyAFeedIsUnusable)
{
    const std::filesystem::path game = feed_.folder() / L"latest.manifest";
    const std::filesystem::path launcher = feed_.folder() / L"latest-launcher.manifest";
    const std::string servedGame = aw::test::readFile(game);
    const std::string servedLauncher = aw::test::readFile(launcher);

    // Pads the manifest with line feeds to one byte past the limit, 1048576 + 1. The padding also
    // changes the signed bytes, so a signature check would fail as well; the size has to be tested
    // and reported first.
    aw::test::writeFile(game, servedGame + std::string(kMaxManifestBytes + 1 - servedGame.size(), '\n'));
    const std::string tooLarge = "the feed's latest.manifest is 1048577 bytes, more than the 1048576 a launcher reads";
    const auto before = test::treeOf(feed_.folder());
    // Publishing reads the feed's current manifest before it adds to it, so it has to stop on the
    // same defect as verify and with the same words.
    for (const std::wstring& arguments :
         {verifyArguments(), publishGameArguments(feed_, scratch_ / L"r2", 3, L"1.2.0", key_)}) {
        const CapturedRun run = publisher(arguments);
        EXPECT_EQ(run.exitCode, 1u) << run.output;
        EXPECT_NE(run.output.find(tooLarge), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("does not verify"), std::string::npos) << run.output;
        EXPECT_EQ(test::treeOf(feed_.folder()), before);
    }
    // The game manifest has to be good again before the launcher manifest is spoiled, or verify
    // could stop at the first defect and never reach the second.
    aw::test::writeFile(game, servedGame);

    // Signed with the feed's own key, as an older publisher would have let through.
    const aw::test::TestReleaseKey key{aw::publisher::readPrivateKeyFile(key_.wstring()), publicKey_};
    // The feed is altered here through a test helper, as the publish-launcher command refuses this
    // number. The signature is genuine, so the release number is left as the only reason for
    // verify to fail.
    aw::test::placeLauncher(feed_.folder(), key, kBuiltInLauncherRelease - 1, "1.0.0", aw::test::launcherBytes(5000));
    const CapturedRun run = publisher(verifyArguments());
    EXPECT_EQ(run.exitCode, 1u) << run.output;
    EXPECT_NE(run.output.find("the feed's launcher release " + std::to_string(kBuiltInLauncherRelease - 1) +
                              " is lower than " + std::to_string(kBuiltInLauncherRelease)),
              std::string::npos)
        << run.output;
    // With the served manifest back, verify has to succeed. This shows that the failure above came
    // from the launcher release and not from something else the test left in the feed.
    aw::test::writeFile(launcher, servedLauncher);
    EXPECT_EQ(publisher(verifyArguments()).exitCode, 0u);
}

// A store copy that fails is the publisher's own failure, told in its own
// words, and leaves nothing behind under the file's name.
TEST_F(PublishedFeed, NamesAFailedCopyIntoTheStore)
{
    ReleaseFiles third = second_;
    third["Engine/Content/Paks/new.pak"] = "new";
    writeRelease(scratch_ / L"r3", third);
    const std::string digest = aw::test::sha256Hex("new");
    // Where the copy would go first, a folder stands.
    std::filesystem::create_directories(feed_.folder() / L"files" / (digest + ".tmp"));
    const auto before = test::treeOf(feed_.folder());

    const CapturedRun run = publisher(publishGameArguments(feed_, scratch_ / L"r3", 3, L"1.2.0", key_));
    EXPECT_EQ(run.exitCode, 1u) << run.output;
    EXPECT_EQ(lineCount(run.output), 1u) << run.output;
    // The feed's file, then the engine's cause with its code.
    EXPECT_NE(run.output.find("into the feed's files/" + digest + ": cannot "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(" (Windows error "), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("\xe6\x97\xa0\xe6\xb3\x95"), std::string::npos) << "no sentence meant for players";
    EXPECT_EQ(test::treeOf(feed_.folder()), before);
    EXPECT_FALSE(std::filesystem::exists(feed_.folder() / L"files" / digest));
}

// Each manifest a publish replaces is kept, byte for byte, under history/
// with its kind and release in its name; prune decides by them.
TEST_F(PublishedFeed, KeepsEachReplacedManifestInHistory)
{
    const std::filesystem::path history = feed_.folder() / L"history";
    const ReleaseKey key = importReleaseKey(publicKey_);
    EXPECT_EQ(test::treeOf(history).size(), 1u);
    const ReleaseManifest first =
        parseReleaseManifest(aw::test::readFile(history / L"game-1.manifest"), key, ManifestKind::GameManifest);
    EXPECT_EQ(first.releaseNumber, 1u);
    ASSERT_EQ(first.files.size(), first_.size());
    for (const ManifestFile& file : first.files) {
        EXPECT_EQ(file.sha256Hex, aw::test::sha256Hex(first_.at(file.path))) << file.path;
    }

    const std::string game = aw::test::readFile(feed_.folder() / L"latest.manifest");
    const std::string launcher = aw::test::readFile(feed_.folder() / L"latest-launcher.manifest");
    writeRelease(scratch_ / L"r3", second_);
    for (const std::wstring& arguments :
         {publishGameArguments(feed_, scratch_ / L"r3", 3, L"1.2.0", key_),
          publishLauncherArguments(feed_.folder(), scratch_ / L"launcher.exe", kLauncherRelease + 1, L"2.0.2", key_)}) {
        const CapturedRun run = publisher(arguments);
        EXPECT_EQ(run.exitCode, 0u) << run.output;
    }
    const std::string launcherName = "launcher-" + std::to_string(kLauncherRelease) + ".manifest";
    EXPECT_EQ(test::treeOf(history),
              (std::map<std::string, std::string>{
                  {"game-1.manifest", first.text}, {"game-2.manifest", game}, {launcherName, launcher}}));
}

// A key file that went through a Windows editor or a CR LF checkout reads
// as the one keygen wrote.
TEST_F(PublishedFeed, ReadsAPrivateKeyFileWithCrLfLineEnds)
{
    std::string text = aw::test::readFile(key_);
    ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << "two lines, each ending in a line feed";
    // Inserting the carriage return moves the line feed to at + 1, so the search goes on at at +
    // 2; from at + 1 it would find the same line feed forever. In "ab\ncd\n" the first is at 2,
    // moves to 3, and the search resumes at 4.
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) {
        text.insert(at, "\r");
    }
    const std::filesystem::path crlfKey = scratch_ / L"release-crlf.key";
    aw::test::writeFile(crlfKey, text);

    // The same public key shows that the private key was read correctly. The publish and verify
    // below go further: a signature made with the CR LF file has to satisfy the public key that
    // keygen printed.
    EXPECT_EQ(publisher(L"public-key --private-key " + quoted(crlfKey)).output, publicKey_ + "\n");
    writeRelease(scratch_ / L"r3", second_);
    const CapturedRun publish = publisher(publishGameArguments(feed_, scratch_ / L"r3", 3, L"1.2.0", crlfKey));
    EXPECT_EQ(publish.exitCode, 0u) << publish.output;
    const CapturedRun verify = publisher(verifyArguments());
    EXPECT_EQ(verify.exitCode, 0u) << verify.output;
    EXPECT_NE(verify.output.find("game release 3 (1.2.0)"), std::string::npos) << verify.output;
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
    aw::test::publishLauncher(feed.folder(), key, kLauncherRelease, "1.0", aw::test::launcherBytes(4096));
    EXPECT_EQ(publishErrorOf([&] { aw::test::publishGame(feed.folder(), key, 4, "0.4", aw::test::gameRelease()); }),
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

namespace aw::update {
namespace {

using aw::publisher::DownloadCost;
using aw::publisher::FileCost;
using aw::publisher::HeldChunk;
using aw::publisher::PublishedStore;
using aw::test::CapturedRun;
using aw::test::packBytes;
using aw::test::ReleaseFiles;
using aw::test::TempDir;

constexpr std::size_t kMiB = 1048576;
const std::string kPak = "AshgroveWarden/Content/Paks/base.pak";

// `bytes` with `count` short overwrites spread evenly through it.
std::string overwrittenInPlaces(std::string bytes, int count)
{
    for (int i = 0; i < count; ++i) {
        const std::size_t at = bytes.size() / static_cast<std::size_t>(count) * static_cast<std::size_t>(i) + 777;
        bytes.replace(at, 100, packBytes(100, 1000 + static_cast<std::uint64_t>(i)));
    }
    return bytes;
}

std::filesystem::path chunksOf(const std::filesystem::path& feed, const std::string& content)
{
    return feed / L"files" / (aw::test::sha256Hex(content) + ".chunks");
}

std::filesystem::path storeOf(const std::filesystem::path& feed, const std::string& content)
{
    return feed / L"files" / (aw::test::sha256Hex(content) + std::string(kStoreSuffix));
}

std::filesystem::path storeIndexOf(const std::filesystem::path& feed, const std::string& content)
{
    return feed / L"files" / (aw::test::sha256Hex(content) + std::string(kStoreIndexSuffix));
}

std::filesystem::path solidStoreOf(const std::filesystem::path& feed, const std::string& content)
{
    return feed / L"files" / (aw::test::sha256Hex(content) + std::string(kSolidStoreSuffix));
}

// What a first install fetches of a file: a large one's index and solid
// store, a small one's store, or a file too small for a store raw.
std::uint64_t firstInstallBytes(const std::filesystem::path& feed, const std::string& content)
{
    const auto sizeOf = [](const std::filesystem::path& path) {
        return std::filesystem::exists(path) ? std::filesystem::file_size(path) : 0;
    };
    if (content.size() < kMinStoredFileSize) {
        return content.size();
    }
    if (content.size() < kMinChunkedFileSize) {
        return sizeOf(storeOf(feed, content));
    }
    return sizeOf(storeIndexOf(feed, content)) + sizeOf(solidStoreOf(feed, content));
}

StoreDigest storeDigestOfBytes(std::string_view bytes)
{
    Sha256 hash;
    hash.add(bytes);
    return storeDigestOf(hash.finish());
}

// The file a store holds, decoded as a launcher decodes it: a small file's
// one frame; a large file's frames one by one with its index's dictionary,
// each chunk checked against the index's digest. Nothing when any of it
// fails.
// A large file's solid store decoded frame by frame, each chunk checked
// against the index's digest; nothing when any of it fails.
std::optional<std::string> decodedSolidStore(const std::filesystem::path& feed, const std::string& content)
{
    const std::string solid = aw::test::readFile(solidStoreOf(feed, content));
    const std::optional<StoreIndex> index =
        decodeStoreIndex(aw::test::readFile(storeIndexOf(feed, content)), content.size());
    if (!index || index->solidFrames.empty() || index->solidSize() != solid.size()) {
        return std::nullopt;
    }
    std::optional<ChunkDecoder> decoder = ChunkDecoder::make({}, kMaxSolidWindowLog);
    std::string file;
    std::size_t at = 0;
    std::size_t chunk = 0;
    for (const SolidFrame& frame : index->solidFrames) {
        std::size_t length = 0;
        for (std::size_t c = chunk; c < chunk + frame.chunks; ++c) {
            length += index->chunks[c].length;
        }
        std::string bytes(length, '\0');
        if (!decoder || !decoder->decode(std::string_view(solid).substr(at, frame.storedLength),
                                         reinterpret_cast<unsigned char*>(bytes.data()), bytes.size())) {
            return std::nullopt;
        }
        std::size_t offset = 0;
        for (std::size_t c = chunk; c < chunk + frame.chunks; ++c) {
            if (storeDigestOfBytes(std::string_view(bytes).substr(offset, index->chunks[c].length)) !=
                index->chunks[c].digest) {
                return std::nullopt;
            }
            offset += index->chunks[c].length;
        }
        file += bytes;
        chunk += frame.chunks;
        at += frame.storedLength;
    }
    return file;
}

std::optional<std::string> decodedStore(const std::filesystem::path& feed, const std::string& content)
{
    const std::string store = aw::test::readFile(storeOf(feed, content));
    if (content.size() < kMinChunkedFileSize) {
        std::optional<ChunkDecoder> decoder = ChunkDecoder::make({});
        std::string file(content.size(), '\0');
        if (!decoder || !decoder->decode(store, reinterpret_cast<unsigned char*>(file.data()), file.size())) {
            return std::nullopt;
        }
        return file;
    }
    const std::optional<StoreIndex> index =
        decodeStoreIndex(aw::test::readFile(storeIndexOf(feed, content)), content.size());
    if (!index || index->storeSize() != store.size()) {
        return std::nullopt;
    }
    std::optional<ChunkDecoder> decoder = ChunkDecoder::make(index->dictionary);
    std::string file;
    std::size_t at = 0;
    for (const StoredChunk& chunk : index->chunks) {
        std::string bytes(chunk.length, '\0');
        if (!decoder ||
            !decoder->decode(std::string_view(store).substr(at, chunk.storedLength),
                             reinterpret_cast<unsigned char*>(bytes.data()), bytes.size()) ||
            storeDigestOfBytes(bytes) != chunk.digest) {
            return std::nullopt;
        }
        file += bytes;
        at += chunk.storedLength;
    }
    return file;
}

// The chunks a launcher cuts from `content` with kStoreChunking, cut here
// from a file of it.
std::vector<HeldChunk> storeCutOf(const std::string& content)
{
    TempDir scratch;
    aw::test::writeFile(scratch / L"file", content);
    aw::UniqueHandle file(
        ::CreateFileW((scratch / L"file").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    const std::atomic<bool> idle{false};
    std::vector<HeldChunk> chunks;
    chunkOpenFile(file.get(), content.size(), kStoreChunking, idle,
                  [&](std::uint64_t, std::uint32_t length, const std::array<unsigned char, 32>& sha256) {
                      chunks.push_back(HeldChunk{length, storeDigestOf(sha256)});
                  });
    return chunks;
}

// Text as a game's configuration is: records of a few shapes, each many
// named values, which compress well and far better with a dictionary, as a
// chunk of a few KiB holds too few records to learn their names from.
std::string structuredText(std::size_t count, std::uint64_t seed)
{
    std::mt19937_64 random(seed);
    static const char* const kWords[] = {"ashgrove", "warden",  "lantern", "thicket", "grey_wolf", "river_ford",
                                         "material", "texture", "shader",  "bone",    "socket",    "collision",
                                         "volume",   "trigger", "spawn",   "quest",   "dialogue",  "localisation"};
    std::vector<std::vector<std::string>> shapes(8);
    for (std::vector<std::string>& keys : shapes) {
        for (int k = 0; k < 40; ++k) {
            keys.push_back(std::string(kWords[random() % 18]) + "_" + kWords[random() % 18] + "_" +
                           kWords[random() % 18]);
        }
    }
    std::string text;
    while (text.size() < count) {
        const std::uint64_t n = random();
        text += "[record." + std::to_string(n % 1000000) + "]\n";
        const std::vector<std::string>& keys = shapes[n % shapes.size()];
        for (std::size_t k = 0; k < keys.size(); ++k) {
            text += keys[k] + " = " + std::to_string((n >> (k % 50)) % 1000) + "\n";
        }
    }
    text.resize(count);
    return text;
}

// The index a launcher would cut from `content`, cut here from a file of it.
ChunkIndex indexOfContent(const std::string& content, const ChunkParameters& parameters = kDefaultChunking)
{
    TempDir scratch;
    aw::test::writeFile(scratch / L"file", content);
    aw::UniqueHandle file(
        ::CreateFileW((scratch / L"file").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    const std::atomic<bool> idle{false};
    return indexOpenFile(file.get(), content.size(), parameters, idle);
}

aw::publisher::PublishResult publishInProcess(const std::filesystem::path& feed, std::uint64_t number,
                                              const ReleaseFiles& files)
{
    TempDir release;
    for (const auto& [path, content] : files) {
        aw::test::writeFile(release / std::filesystem::path(path).make_preferred(), content);
    }
    return aw::publisher::publishGameRelease(feed.wstring(), release.path().wstring(), number, "1.0",
                                             aw::test::sharedReleaseKey().signing);
}

CapturedRun runPublisher(const std::wstring& arguments)
{
    return aw::test::runCaptured(aw::test::binDir() / L"AshgroveWardenPublisher.exe", arguments);
}

std::wstring quotedPath(const std::filesystem::path& path)
{
    return L"\"" + path.wstring() + L"\"";
}

std::wstring verifyCommand(const std::filesystem::path& feed)
{
    const std::string& key = aw::test::sharedReleaseKey().publicKeyHex;
    return L"verify --feed " + quotedPath(feed) + L" --public-key " + std::wstring(key.begin(), key.end());
}

// Every game file of at least 1 MiB, and none smaller nor the launcher,
// gets an index beside it that decodes to the file's own chunks; an index
// that still decodes is kept, a damaged or missing one made again; and an
// index that cannot be written stops the publish before the manifest.
TEST(ChunkIndexes, AreWrittenForLargeGameFilesBeforeTheManifestAndMended)
{
    TempDir feed;
    const std::string large = packBytes(2 * kMiB + 12345, 1);
    const std::string exactlyLimit = packBytes(kMinChunkedFileSize, 2);
    const std::string belowLimit = packBytes(kMinChunkedFileSize - 1, 3);
    const ReleaseFiles files = aw::test::gameRelease({{kPak, large},
                                                      {"AshgroveWarden/Content/Paks/limit.pak", exactlyLimit},
                                                      {"AshgroveWarden/Content/Paks/below.pak", belowLimit}});
    publishInProcess(feed.path(), 1, files);
    const std::string launcher = aw::test::launcherBytes(2 * kMiB);
    aw::test::publishLauncher(feed.path(), aw::test::sharedReleaseKey(), kBuiltInLauncherRelease + 1, "1.0", launcher);

    for (const std::string* content : {&large, &exactlyLimit}) {
        const auto decoded = decodeChunkIndex(aw::test::readFile(chunksOf(feed.path(), *content)), content->size());
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, indexOfContent(*content));
        EXPECT_GT(decoded->chunks.size(), 2u);
    }
    for (const std::string* content : {&belowLimit, &launcher}) {
        EXPECT_FALSE(std::filesystem::exists(chunksOf(feed.path(), *content)));
    }
    const CapturedRun clean = runPublisher(verifyCommand(feed.path()));
    EXPECT_EQ(clean.exitCode, 0u) << clean.output;
    EXPECT_EQ(clean.output.find("warning"), std::string::npos) << clean.output;

    // Damaged and missing indexes are named by verify, which still passes
    // (launchers download such a file whole) ...
    const std::string goodIndex = aw::test::readFile(chunksOf(feed.path(), large));
    aw::test::writeFile(chunksOf(feed.path(), large), goodIndex.substr(0, goodIndex.size() - 12));
    std::filesystem::remove(chunksOf(feed.path(), exactlyLimit));
    // ... and one cut otherwise that still decodes is the publisher's to keep.
    const std::string otherCut = encodeChunkIndex(indexOfContent(belowLimit + "x", {8192, 32768, 131072}));
    const std::string growing = belowLimit + "x";
    aw::test::writeFile(feed / L"files" / aw::test::sha256Hex(growing), growing);
    aw::test::writeFile(chunksOf(feed.path(), growing), otherCut);
    const CapturedRun damaged = runPublisher(verifyCommand(feed.path()));
    EXPECT_EQ(damaged.exitCode, 0u) << damaged.output;
    EXPECT_NE(damaged.output.find("warning: files/" + aw::test::sha256Hex(large) + ".chunks for " + kPak +
                                  " does not decode"),
              std::string::npos)
        << damaged.output;
    EXPECT_NE(damaged.output.find("warning: files/" + aw::test::sha256Hex(exactlyLimit) +
                                  ".chunks for AshgroveWarden/Content/Paks/limit.pak is missing"),
              std::string::npos)
        << damaged.output;

    ReleaseFiles second = files;
    second["AshgroveWarden/Content/Paks/below.pak"] = growing;
    publishInProcess(feed.path(), 2, second);
    EXPECT_EQ(aw::test::readFile(chunksOf(feed.path(), large)), goodIndex);
    EXPECT_EQ(decodeChunkIndex(aw::test::readFile(chunksOf(feed.path(), exactlyLimit)), exactlyLimit.size()),
              indexOfContent(exactlyLimit));
    EXPECT_EQ(aw::test::readFile(chunksOf(feed.path(), growing)), otherCut);
    EXPECT_EQ(runPublisher(verifyCommand(feed.path())).output.find("warning"), std::string::npos);

    // Where a new file's index would be written a folder stands: the publish
    // stops there, the store file before it in place, no history nor
    // manifest after it.
    ReleaseFiles third = second;
    const std::string added = packBytes(kMiB + 5, 4);
    third["AshgroveWarden/Content/Paks/added.pak"] = added;
    std::filesystem::create_directories(chunksOf(feed.path(), added).wstring() + L".tmp");
    const std::string latest = aw::test::readFile(feed / L"latest.manifest");
    EXPECT_NE(publishErrorOf([&] { publishInProcess(feed.path(), 3, third); }), L"");
    EXPECT_TRUE(std::filesystem::exists(feed / L"files" / aw::test::sha256Hex(added)));
    EXPECT_FALSE(std::filesystem::exists(chunksOf(feed.path(), added)));
    EXPECT_FALSE(std::filesystem::exists(feed / L"history" / L"game-2.manifest"));
    EXPECT_EQ(aw::test::readFile(feed / L"latest.manifest"), latest);
}

// Every game file of at least one byte gets a compressed store that a
// launcher decodes to the file: a small one in one frame, a large one in
// the chunks a launcher cuts, a frame each, with a dictionary only where it
// pays, and an index of them beside it; an empty file and the launcher get
// none.
TEST(CompressedStores, AreWrittenForEveryGameFileAndDecodeToIt)
{
    TempDir feed;
    const std::string random = packBytes(3 * kMiB + 4321, 5);
    const std::string text = structuredText(16 * kMiB, 6);
    const std::string small = structuredText(200000, 7);
    const std::string limit = packBytes(kMinChunkedFileSize, 8);
    // Compressed alone, its batches on every core.
    const std::string huge = packBytes(aw::publisher::kOneFileAtATimeBytes + 12345, 9);
    const ReleaseFiles files = aw::test::gameRelease({{kPak, random},
                                                      {"AshgroveWarden/Content/Paks/huge.pak", huge},
                                                      {"AshgroveWarden/Content/Config/world.txt", text},
                                                      {"AshgroveWarden/Content/Config/small.txt", small},
                                                      {"AshgroveWarden/Content/Paks/limit.pak", limit},
                                                      {"AshgroveWarden/Content/empty.txt", ""}});
    publishInProcess(feed.path(), 1, files);
    const std::string launcher = aw::test::launcherBytes(2 * kMiB);
    aw::test::publishLauncher(feed.path(), aw::test::sharedReleaseKey(), kBuiltInLauncherRelease + 1, "1.0", launcher);

    for (const auto& [path, content] : files) {
        SCOPED_TRACE(path);
        EXPECT_EQ(std::filesystem::exists(storeOf(feed.path(), content)), content.size() >= kMinStoredFileSize);
        EXPECT_EQ(std::filesystem::exists(storeIndexOf(feed.path(), content)), content.size() >= kMinChunkedFileSize);
        if (content.size() >= kMinStoredFileSize) {
            EXPECT_EQ(decodedStore(feed.path(), content), content);
        }
        if (content.size() >= kMinChunkedFileSize) {
            EXPECT_EQ(decodedSolidStore(feed.path(), content), content);
        }
    }
    for (const std::string* content : {&random, &text, &limit, &huge}) {
        const auto index = decodeStoreIndex(aw::test::readFile(storeIndexOf(feed.path(), *content)), content->size());
        ASSERT_TRUE(index.has_value());
        EXPECT_EQ(index->parameters, kStoreChunking);
        std::vector<HeldChunk> chunks;
        for (const StoredChunk& chunk : index->chunks) {
            chunks.push_back(HeldChunk{chunk.length, chunk.digest});
        }
        EXPECT_EQ(chunks, storeCutOf(*content));
        // Random bytes have nothing a dictionary could share.
        EXPECT_EQ(index->dictionary.empty(), content != &text);
        EXPECT_LE(index->dictionary.size(), aw::publisher::kStoreDictionaryBytes);
    }
    EXPECT_LT(std::filesystem::file_size(storeOf(feed.path(), text)), text.size() / 4);
    EXPECT_LT(std::filesystem::file_size(storeOf(feed.path(), small)), small.size() / 4);
    EXPECT_LT(std::filesystem::file_size(storeOf(feed.path(), random)), random.size() + random.size() / 100);
    EXPECT_FALSE(std::filesystem::exists(storeOf(feed.path(), launcher)));

    const CapturedRun verify = runPublisher(verifyCommand(feed.path()));
    EXPECT_EQ(verify.exitCode, 0u) << verify.output;
    EXPECT_EQ(verify.output.find("warning"), std::string::npos) << verify.output;
}

// A store that reads for its file is kept by the next publish and any
// other written anew; verify names each kind of damage. A frame damaged in
// place, which a publish cannot see short of decoding every store, is one
// to remove by hand.
TEST(CompressedStores, AreKeptWhenTheyReadAndNamedByVerifyWhenDamaged)
{
    const std::string large = structuredText(3 * kMiB, 11);
    const std::string small = structuredText(5000, 12);
    const std::string notices = "Notices.txt";
    const ReleaseFiles files = aw::test::gameRelease({{kPak, large}, {notices, small}});
    TempDir base;
    publishInProcess(base.path(), 1, files);
    const std::string largeStore = "files/" + aw::test::sha256Hex(large) + ".zst";
    const std::string largeIndex = "files/" + aw::test::sha256Hex(large) + ".zidx";
    const std::string largeSolid = "files/" + aw::test::sha256Hex(large) + ".zsolid";
    const std::string smallStore = "files/" + aw::test::sha256Hex(small) + ".zst";
    const std::string mended = "; launchers cannot use it, and the next publish writes it anew";
    const std::string byHand = "; launchers cannot use it: remove it and publish again";

    const auto changeByteAt = [](const std::filesystem::path& path, double where) {
        std::string bytes = aw::test::readFile(path);
        bytes[static_cast<std::size_t>(static_cast<double>(bytes.size()) * where)] ^= 0x5A;
        aw::test::writeFile(path, bytes);
    };
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path& feed)> damage;
        std::string says;              // by verify; empty for nothing
        const std::string* rewritten;  // the file whose pair the next publish writes anew
    } cases[] = {
        {"nothing", [](const std::filesystem::path&) {}, "", nullptr},
        {"a small store missing",
         [&](const std::filesystem::path& feed) { std::filesystem::remove(feed / smallStore); },
         smallStore + " for Notices.txt is missing" + mended, &small},
        {"a small store changed", [&](const std::filesystem::path& feed) { changeByteAt(feed / smallStore, 0.5); },
         smallStore + " for Notices.txt ", &small},
        {"a large store's index missing",
         [&](const std::filesystem::path& feed) { std::filesystem::remove(feed / largeIndex); },
         largeIndex + " for " + kPak + " is missing" + mended, &large},
        {"a large store's index cut short",
         [&](const std::filesystem::path& feed) {
             aw::test::writeFile(feed / largeIndex, aw::test::readFile(feed / largeIndex).substr(0, 100));
         },
         largeIndex + " for " + kPak + " does not decode for a file of " + std::to_string(large.size()) + " bytes" +
             mended,
         &large},
        {"a large store missing",
         [&](const std::filesystem::path& feed) { std::filesystem::remove(feed / largeStore); },
         largeStore + " for " + kPak + " is missing" + mended, &large},
        {"a large store one byte longer",
         [&](const std::filesystem::path& feed) {
             aw::test::writeFile(feed / largeStore, aw::test::readFile(feed / largeStore) + "x");
         },
         largeStore + " for " + kPak + " is " + std::to_string(std::filesystem::file_size(base / largeStore) + 1) +
             " bytes, not the " + std::to_string(std::filesystem::file_size(base / largeStore)) + " its index gives" +
             mended,
         &large},
        {"a frame changed in place", [&](const std::filesystem::path& feed) { changeByteAt(feed / largeStore, 0.5); },
         largeStore + " for " + kPak + " has a frame ", nullptr},
        {"a solid store missing",
         [&](const std::filesystem::path& feed) { std::filesystem::remove(feed / largeSolid); },
         largeSolid + " for " + kPak + " is missing" + mended, &large},
        {"a solid frame changed in place",
         [&](const std::filesystem::path& feed) { changeByteAt(feed / largeSolid, 0.5); },
         largeSolid + " for " + kPak + " has a frame ", nullptr},
    };
    TempDir scratch;
    int copies = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path feed = scratch / std::to_wstring(copies++);
        std::filesystem::copy(base.path(), feed, std::filesystem::copy_options::recursive);
        c.damage(feed);
        // Made a day older, so that a store written anew shows.
        const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
        const auto writtenAnew = [&](const std::filesystem::path& file) {
            return std::filesystem::last_write_time(file) > old + std::chrono::hours(1);
        };
        for (const std::string& name : {largeStore, largeIndex, largeSolid, smallStore}) {
            if (std::filesystem::exists(feed / name)) {
                std::filesystem::last_write_time(feed / name, old);
            }
        }

        const CapturedRun damaged = runPublisher(verifyCommand(feed));
        EXPECT_EQ(damaged.exitCode, 0u) << damaged.output;
        if (c.says.empty()) {
            EXPECT_EQ(damaged.output.find("warning"), std::string::npos) << damaged.output;
        } else {
            EXPECT_NE(damaged.output.find("warning: " + c.says), std::string::npos) << damaged.output;
            EXPECT_EQ(lineCount(damaged.output), 3u) << damaged.output;
        }

        publishInProcess(feed, 2, files);
        for (const std::string* content : {&large, &small}) {
            for (const std::filesystem::path& file : {storeOf(feed, *content), storeIndexOf(feed, *content)}) {
                if (content == &small && file == storeIndexOf(feed, *content)) {
                    continue;
                }
                EXPECT_EQ(writtenAnew(file), content == c.rewritten) << file;
            }
        }
        const CapturedRun after = runPublisher(verifyCommand(feed));
        EXPECT_EQ(after.exitCode, 0u) << after.output;
        if (c.rewritten != nullptr || c.says.empty()) {
            EXPECT_EQ(after.output.find("warning"), std::string::npos) << after.output;
            EXPECT_EQ(decodedStore(feed, *(c.rewritten != nullptr ? c.rewritten : &large)),
                      *(c.rewritten != nullptr ? c.rewritten : &large));
        } else {
            EXPECT_NE(after.output.find("warning: " + c.says), std::string::npos) << after.output;
            EXPECT_NE(after.output.find(byHand), std::string::npos) << after.output;
        }
    }
}

// What a player of the feed's current release downloads for the next, file
// by file, as the launcher fetches it; a player's disk holds exactly that
// current release, and the store stands in for it.
TEST(DownloadCostReport, CountsWhatAPlayerOfTheCurrentReleaseFetches)
{
    const std::string base = structuredText(4 * kMiB, 10);
    const std::string edited = overwrittenInPlaces(base, 8);
    const std::string other = packBytes(2 * kMiB, 11);
    const std::string renamedAway = "AshgroveWarden/Content/Paks/old-name.pak";
    const std::string renamedTo = "AshgroveWarden/Content/Paks/new-name.pak";

    // Fraction: the index and a few frames. IndexOnly: every chunk is on
    // the disk. WholeStore: the index and every frame. SmallStore: the one
    // frame of a small file.
    enum class Expect { Fraction, IndexOnly, WholeStore, SmallStore };
    const struct {
        const char* name;
        ReleaseFiles before;
        ReleaseFiles after;
        std::string path;  // the file looked at
        Expect expect;
    } cases[] = {
        {"scattered overwrites", {{kPak, base}}, {{kPak, edited}}, kPak, Expect::Fraction},
        {"a renamed file", {{renamedAway, other}}, {{renamedTo, other}}, renamedTo, Expect::IndexOnly},
        {"an entirely new file beside a source",
         {{kPak, base}},
         {{kPak, edited}, {renamedTo, other}},
         renamedTo,
         Expect::WholeStore},
        {"no sources: only small files before",
         {{"Notices.txt", "n"}},
         {{renamedTo, other}},
         renamedTo,
         Expect::WholeStore},
        {"no sources: the large file unchanged",
         {{kPak, base}},
         {{kPak, base}, {renamedTo, other}},
         renamedTo,
         Expect::WholeStore},
        {"a file below 1 MiB",
         {{kPak, base}, {"Notices.txt", "n"}},
         {{kPak, edited}, {"Notices.txt", base.substr(0, 300000)}},
         "Notices.txt",
         Expect::SmallStore},
    };
    const auto sizeOf = [](const std::filesystem::path& path) {
        return std::filesystem::exists(path) ? std::filesystem::file_size(path) : 0;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir feed;
        // A first install fetches every store whole, a large one after its
        // index.
        const ReleaseFiles before = aw::test::gameRelease(c.before);
        const aw::publisher::PublishResult first = publishInProcess(feed.path(), 1, before);
        ASSERT_TRUE(first.cost.has_value());
        EXPECT_EQ(first.cost->fromRelease, 0u);
        std::uint64_t stored = 0;
        std::uint64_t raw = 0;
        for (const auto& [path, content] : before) {
            stored += firstInstallBytes(feed.path(), content);
            raw += content.size();
        }
        EXPECT_EQ(first.cost->downloaded, stored);
        EXPECT_EQ(first.cost->rawBytes, raw);

        const aw::publisher::PublishResult result = publishInProcess(feed.path(), 2, aw::test::gameRelease(c.after));
        ASSERT_TRUE(result.cost.has_value());
        const DownloadCost& cost = *result.cost;
        EXPECT_EQ(cost.fromRelease, 1u);
        const std::string& content = c.after.at(c.path);
        const auto file =
            std::find_if(cost.files.begin(), cost.files.end(), [&](const FileCost& f) { return f.path == c.path; });
        ASSERT_NE(file, cost.files.end());
        EXPECT_EQ(file->size, content.size());
        const std::uint64_t storeBytes = sizeOf(storeOf(feed.path(), content));
        const std::uint64_t indexBytes = sizeOf(storeIndexOf(feed.path(), content));
        switch (c.expect) {
        case Expect::Fraction:
            EXPECT_TRUE(file->byChunks);
            EXPECT_EQ(file->indexBytes, indexBytes);
            EXPECT_GT(file->downloaded, indexBytes);
            EXPECT_LT(file->downloaded - indexBytes, storeBytes / 8);
            EXPECT_GT(file->rawBytes, 0u);
            EXPECT_LT(file->rawBytes, content.size() / 8);
            break;
        case Expect::IndexOnly:
            EXPECT_TRUE(file->byChunks);
            EXPECT_EQ(file->downloaded, indexBytes);
            EXPECT_EQ(file->rawBytes, 0u);
            EXPECT_GT(indexBytes, 0u);
            break;
        case Expect::WholeStore:
            EXPECT_FALSE(file->byChunks);
            EXPECT_EQ(file->indexBytes, indexBytes);
            EXPECT_EQ(file->downloaded, firstInstallBytes(feed.path(), content));
            EXPECT_EQ(file->rawBytes, content.size());
            EXPECT_GT(indexBytes, 0u);
            break;
        case Expect::SmallStore:
            EXPECT_FALSE(file->byChunks);
            EXPECT_EQ(file->indexBytes, 0u);
            EXPECT_EQ(file->downloaded, storeBytes);
            EXPECT_LT(storeBytes, content.size() / 4);
            EXPECT_EQ(file->rawBytes, content.size());
            break;
        }
        // Only what changed is fetched, and the totals are the sums of it.
        std::uint64_t downloaded = 0;
        std::uint64_t rawBytes = 0;
        std::uint64_t whole = 0;
        for (const FileCost& f : cost.files) {
            EXPECT_FALSE(c.before.count(f.path) != 0 && c.before.at(f.path) == c.after.at(f.path)) << f.path;
            downloaded += f.downloaded;
            rawBytes += f.rawBytes;
            whole += f.size;
        }
        EXPECT_EQ(cost.downloaded, downloaded);
        EXPECT_EQ(cost.rawBytes, rawBytes);
        EXPECT_EQ(cost.wholeBytes, whole);
    }
}

// The same figures as the tool prints them, before anything is served.
TEST(DownloadCostReport, IsPrintedByPublishGame)
{
    TempDir scratch;
    const std::filesystem::path feed = scratch / L"feed";
    const std::filesystem::path key = scratch / L"release.key";
    ASSERT_EQ(runPublisher(L"keygen --private-key " + quotedPath(key)).exitCode, 0u);
    const std::string base = structuredText(4 * kMiB, 20);
    // Compressed and raw: a file of a few bytes has no store and comes raw.
    const struct {
        ReleaseFiles files;
        std::vector<std::string> lines;
    } releases[] = {
        {aw::test::gameRelease({{kPak, base}, {"Notices.txt", "n"}}),
         {"a new player downloads the whole release, ", " (4.0 MB raw) in 4 files"}},
        {aw::test::gameRelease({{kPak, base}, {"Notices.txt", "changed"}}),
         {"  whole      7 B (7 B raw)  Notices.txt", "a player of release 1 downloads 7 B (7 B raw) of 7 B in 1 file"}},
        {aw::test::gameRelease({{kPak, overwrittenInPlaces(base, 4)}, {"Notices.txt", "changed"}}),
         {"  by chunks  ", " raw) of 4.0 MB  " + kPak, "a player of release 2 downloads ",
          " raw) of 4.0 MB in 1 file"}},
    };
    int number = 1;
    for (const auto& release : releases) {
        const std::filesystem::path folder = scratch / std::to_wstring(number);
        for (const auto& [path, content] : release.files) {
            aw::test::writeFile(folder / std::filesystem::path(path).make_preferred(), content);
        }
        const CapturedRun run =
            runPublisher(L"publish-game --feed " + quotedPath(feed) + L" --from " + quotedPath(folder) +
                         L" --release " + std::to_wstring(number) + L" --version 1.0 --private-key " + quotedPath(key));
        EXPECT_EQ(run.exitCode, 0u) << run.output;
        for (const std::string& line : release.lines) {
            EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
        }
        ++number;
    }
}

// The launcher's rule on chunk lists alone: chunks are found in any source
// (files the next release changes or drops), wherever they lie; a source
// the store lacks is no source; an unchanged file is none either. A large
// file costs its index and the frames chunksToFetch picks, a small one its
// one frame, a file the feed has no store of its raw bytes.
TEST(DownloadCostRule, FindsChunksInEverySourceAndNoneElsewhere)
{
    const auto entry = [](const std::string& path, char digest, std::uint64_t size) {
        ManifestFile file = aw::test::manifestEntry(size, std::string(64, digest));
        file.path = path;
        file.normalizedPath = path;
        return file;
    };
    // A chunk: its length, an id for its digest, and its frame's length.
    const auto chunk = [](std::uint32_t length, unsigned char id, std::uint32_t stored) {
        return StoredChunk{length, stored, StoreDigest{id}};
    };
    const auto held = [](std::uint32_t length, unsigned char id) { return HeldChunk{length, StoreDigest{id}}; };
    const auto store = [](std::vector<StoredChunk> chunks) {
        StoreIndex index{kStoreChunking, 0, {}, std::move(chunks)};
        for (const StoredChunk& c : index.chunks) {
            index.fileSize += c.length;
        }
        const std::uint64_t storeBytes = index.storeSize();
        return PublishedStore{storeBytes, 100, std::move(index)};
    };
    const std::uint32_t half = kMiB / 2;
    ReleaseManifest current;
    current.releaseNumber = 7;
    current.files = {entry("a.pak", 'a', kMiB), entry("b.pak", 'b', kMiB), entry("kept.pak", 'c', kMiB)};
    std::map<std::string, std::vector<HeldChunk>> onDisk = {
        {"a.pak", {held(half, 1), held(half, 2)}},
        {"b.pak", {held(half, 3), held(half, 4)}},
        {"kept.pak", {held(half, 5), held(half, 6)}},
    };
    // scattered.pak: 20 new chunks of 2 KiB between 19 held ones of 4 KiB,
    // the held ones' frames from 1000 bytes up: 16 ranges at most, so the
    // 4 cheapest held runs between new ones are fetched too.
    std::vector<StoredChunk> scattered;
    for (unsigned char i = 0; i < 39; ++i) {
        if (i % 2 == 0) {
            scattered.push_back(chunk(2048, static_cast<unsigned char>(100 + i), 50));
        } else {
            scattered.push_back(chunk(4096, static_cast<unsigned char>(100 + i), 1000 + 10u * (i / 2)));
            onDisk.at("b.pak").push_back(held(4096, static_cast<unsigned char>(100 + i)));
        }
    }

    ReleaseManifest next;
    next.releaseNumber = 8;
    next.files = {entry("a.pak", 'd', kMiB + 10),   entry("kept.pak", 'c', kMiB),    entry("mixed.pak", 'e', kMiB),
                  entry("fresh.pak", 'f', kMiB),    entry("nostore.pak", '1', kMiB), entry("small.txt", '2', 10),
                  entry("scattered.pak", '3', kMiB)};
    const std::map<std::string, PublishedStore> stores = {
        {std::string(64, 'd'), store({chunk(half, 1, 300), chunk(10, 9, 7), chunk(half, 2, 300)})},
        {std::string(64, 'e'), store({chunk(half, 4, 300), chunk(half, 1, 300)})},
        {std::string(64, 'f'), store({chunk(half, 5, 300), chunk(half, 6, 300)})},
        {std::string(64, '2'), PublishedStore{19, 0, std::nullopt}},
        {std::string(64, '3'), store(scattered)},
    };
    std::set<std::string> cut;
    const auto fromDisk = [&](const ManifestFile& source) -> std::optional<std::vector<HeldChunk>> {
        EXPECT_TRUE(cut.insert(source.path).second) << "each source is cut once: " << source.path;
        return onDisk.at(source.path);
    };
    const DownloadCost cost = aw::publisher::downloadCost(&current, next, stores, fromDisk);
    const std::vector<FileCost> expected = {
        {"a.pak", kMiB + 10, 100, 107, 10, true},
        {"mixed.pak", kMiB, 100, 100, 0, true},
        // kept.pak is unchanged, so its chunks are no one's source.
        {"fresh.pak", kMiB, 100, 700, kMiB, false},
        {"nostore.pak", kMiB, 0, kMiB, kMiB, false},
        {"small.txt", 10, 0, 19, 10, false},
        {"scattered.pak", kMiB, 100, 100 + 20 * 50 + 1000 + 1010 + 1020 + 1030, 20 * 2048 + 4 * 4096, true},
    };
    EXPECT_EQ(cost.files, expected);
    EXPECT_EQ(cost.fromRelease, 7u);
    EXPECT_EQ(cut, (std::set<std::string>{"a.pak", "b.pak"}));
    std::uint64_t downloaded = 0;
    for (const FileCost& file : expected) {
        downloaded += file.downloaded;
    }
    EXPECT_EQ(cost.downloaded, downloaded);
    EXPECT_EQ(cost.wholeBytes, 5 * std::uint64_t{kMiB} + 20);

    // Sources the store lacks are absent: with none left, every large file
    // costs its index and its whole store.
    const DownloadCost absent = aw::publisher::downloadCost(
        &current, next, stores, [](const ManifestFile&) { return std::optional<std::vector<HeldChunk>>(); });
    for (const FileCost& file : absent.files) {
        const auto listed = std::find_if(next.files.begin(), next.files.end(),
                                         [&](const ManifestFile& f) { return f.path == file.path; });
        const auto found = stores.find(listed->sha256Hex);
        const std::uint64_t whole =
            found == stores.end() ? file.size : found->second.indexBytes + found->second.storeBytes;
        EXPECT_EQ(file.downloaded, whole) << file.path;
        const bool indexed = found != stores.end() && found->second.index.has_value();
        EXPECT_EQ(file.rawBytes, indexed ? found->second.index->fileSize : file.size) << file.path;
        EXPECT_FALSE(file.byChunks) << file.path;
    }
    // A new player fetches every store whole and cuts nothing.
    cut.clear();
    const DownloadCost fresh = aw::publisher::downloadCost(nullptr, next, stores, fromDisk);
    EXPECT_EQ(fresh.files.size(), next.files.size());
    EXPECT_TRUE(cut.empty());
    EXPECT_EQ(fresh.rawBytes, fresh.wholeBytes);

    // The launcher cuts its old files with kStoreChunking alone: a store
    // cut otherwise comes whole after its index.
    std::map<std::string, PublishedStore> otherCut = stores;
    otherCut.at(std::string(64, 'e')).index->parameters = ChunkParameters{8192, 32768, 131072};
    cut.clear();
    const DownloadCost oneWay = aw::publisher::downloadCost(&current, next, otherCut, fromDisk);
    ASSERT_EQ(oneWay.files.size(), expected.size());
    EXPECT_EQ(oneWay.files[0], expected[0]);
    EXPECT_EQ(oneWay.files[1], (FileCost{"mixed.pak", kMiB, 100, 700, kMiB, false}));
}

// Prune removes what only releases older than the kept ones name, and
// nothing a kept manifest names, even a file an old release shared with the
// latest; it decides only by manifests it can read.
class PrunedFeed : public ::testing::Test {
protected:
    void SetUp() override
    {
        const aw::test::TestReleaseKey& key = aw::test::sharedReleaseKey();
        for (std::uint64_t number = 1; number <= 4; ++number) {
            // Release 4 brings back release 1's notices.
            releases_[number] =
                aw::test::gameRelease({{kPak, packBytes(kMiB + number, number)},
                                       {"Notices.txt", "notices " + std::to_string(number == 4 ? 1 : number)}});
            publishInProcess(base_.path(), number, releases_[number]);
        }
        for (std::uint64_t number : {launcherRelease_, launcherRelease_ + 1}) {
            launchers_[number] = aw::test::launcherBytes(5000, static_cast<char>('A' + number - launcherRelease_));
            aw::test::publishLauncher(base_.path(), key, number, "1.0", launchers_[number]);
        }
        // What an interrupted publish leaves behind.
        aw::test::writeFile(base_ / L"files" / (aw::test::sha256Hex("partial") + ".tmp"), "part");
        aw::test::writeFile(base_ / L"latest.manifest.tmp", "half a manifest");
    }

    // The feed's files once releases `games` and `launchers` alone are kept:
    // their store files, the game files' compressed stores, the indexes of
    // the large ones, the manifests.
    std::set<std::string> keptTree(const std::vector<std::uint64_t>& games,
                                   const std::vector<std::uint64_t>& launchers) const
    {
        std::set<std::string> tree{"latest.manifest", "latest-launcher.manifest"};
        for (std::uint64_t number : games) {
            for (const auto& [path, content] : releases_.at(number)) {
                tree.insert("files/" + aw::test::sha256Hex(content));
                if (content.size() >= kMinStoredFileSize) {
                    tree.insert("files/" + aw::test::sha256Hex(content) + ".zst");
                }
                if (content.size() >= kMinChunkedFileSize) {
                    tree.insert("files/" + aw::test::sha256Hex(content) + ".chunks");
                    tree.insert("files/" + aw::test::sha256Hex(content) + ".zidx");
                    tree.insert("files/" + aw::test::sha256Hex(content) + ".zsolid");
                }
            }
            if (number != 4) {
                tree.insert("history/game-" + std::to_string(number) + ".manifest");
            }
        }
        for (std::uint64_t number : launchers) {
            tree.insert("files/" + aw::test::sha256Hex(launchers_.at(number)));
            if (number != launcherRelease_ + 1) {
                tree.insert("history/launcher-" + std::to_string(number) + ".manifest");
            }
        }
        return tree;
    }

    static std::set<std::string> namesOf(const std::map<std::string, std::string>& tree)
    {
        std::set<std::string> names;
        for (const auto& [name, content] : tree) {
            names.insert(name);
        }
        return names;
    }

    // A copy of the feed to prune.
    std::filesystem::path copyOfFeed()
    {
        const std::filesystem::path copy = scratch_ / std::to_wstring(copies_++);
        std::filesystem::copy(base_.path(), copy, std::filesystem::copy_options::recursive);
        return copy;
    }

    const std::uint64_t launcherRelease_ = kBuiltInLauncherRelease + 1;
    TempDir base_;
    TempDir scratch_;
    int copies_ = 0;
    std::map<std::uint64_t, ReleaseFiles> releases_;
    std::map<std::uint64_t, std::string> launchers_;
};

TEST_F(PrunedFeed, RemovesWhatNoKeptReleaseNames)
{
    const struct {
        const wchar_t* options;
        std::set<std::string> after;  // empty: as before
    } cases[] = {
        {L"--keep 1", keptTree({4}, {launcherRelease_ + 1})},
        {L"--keep 2", keptTree({4, 3}, {launcherRelease_ + 1, launcherRelease_})},
        {L"--keep 3 --dry-run", {}},
        {L"--dry-run --keep 1", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.options, c.options + std::wcslen(c.options)));
        const std::filesystem::path feed = copyOfFeed();
        const auto before = test::treeOf(feed);
        const CapturedRun run = runPublisher(L"prune --feed " + quotedPath(feed) + L" " + c.options);
        EXPECT_EQ(run.exitCode, 0u) << run.output;
        const auto after = test::treeOf(feed);
        // Every removal is told, with its size, and the total freed.
        std::uint64_t freed = 0;
        std::size_t removed = 0;
        const bool dryRun = c.after.empty();
        for (const auto& [name, content] : before) {
            if (after.count(name) == 0) {
                EXPECT_NE(run.output.find("removed " + name + " (" + std::to_string(content.size()) + " bytes)"),
                          std::string::npos)
                    << name << "\n"
                    << run.output;
                freed += content.size();
                ++removed;
            }
            if (dryRun && name.find("history/game-1") == 0) {
                EXPECT_NE(run.output.find("would remove " + name), std::string::npos) << run.output;
            }
        }
        if (dryRun) {
            EXPECT_EQ(after, before);
            EXPECT_NE(run.output.find("nothing was removed"), std::string::npos) << run.output;
            continue;
        }
        EXPECT_EQ(namesOf(after), c.after);
        EXPECT_NE(run.output.find("removed " + std::to_string(removed) + " files and freed " + std::to_string(freed) +
                                  " bytes"),
                  std::string::npos)
            << run.output;
        // What is left is a feed the launcher takes.
        const CapturedRun verify = runPublisher(verifyCommand(feed));
        EXPECT_EQ(verify.exitCode, 0u) << verify.output;
        EXPECT_EQ(verify.output.find("warning"), std::string::npos) << verify.output;
    }
}

TEST_F(PrunedFeed, RefusesOnAManifestItCannotReadAndRemovesNothing)
{
    const struct {
        const wchar_t* manifest;
        const char* content;
        std::wstring options;
        DWORD exitCode;
        std::string says;
    } cases[] = {
        {L"history\\game-3.manifest", "sig\ngarbage\n", L"--keep 2", 1,
         "nothing was pruned: the feed's history/game-3.manifest cannot be read as a manifest"},
        {L"history\\game-1.manifest", "", L"--keep 2", 1,
         "nothing was pruned: the feed's history/game-1.manifest cannot be read as a manifest"},
        {L"latest-launcher.manifest", "sig\nAshgroveWarden-Launcher/1\tx\n", L"--keep 1", 1,
         "nothing was pruned: the feed's latest-launcher.manifest cannot be read"},
        {nullptr, nullptr, L"--keep 0", 2, "--keep must be 1 or more"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        const std::filesystem::path feed = copyOfFeed();
        if (c.manifest != nullptr) {
            aw::test::writeFile(feed / c.manifest, c.content);
        }
        const auto before = test::treeOf(feed);
        const CapturedRun run = runPublisher(L"prune --feed " + quotedPath(feed) + L" " + c.options);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        EXPECT_EQ(test::treeOf(feed), before);
    }
}

// What a stopped publish or a withdrawn release leaves, and a publish still
// running, never cost players an older release's files.
TEST_F(PrunedFeed, CountsOnlyOlderReleasesAndNeverRunsBesideAnotherCommand)
{
    // A publish of 5 that stopped between its history and its manifest:
    // history/game-4 repeats the latest, and is no older release.
    {
        const std::filesystem::path feed = copyOfFeed();
        std::filesystem::copy_file(feed / L"latest.manifest", feed / L"history" / L"game-4.manifest");
        const CapturedRun run = runPublisher(L"prune --feed " + quotedPath(feed) + L" --keep 2");
        EXPECT_EQ(run.exitCode, 0u) << run.output;
        std::set<std::string> expected = keptTree({4, 3}, {launcherRelease_ + 1, launcherRelease_});
        expected.insert("history/game-4.manifest");
        EXPECT_EQ(namesOf(test::treeOf(feed)), expected);
    }
    // A history whose latest manifest is gone says nothing of what players
    // still fetch.
    {
        const std::filesystem::path feed = copyOfFeed();
        std::filesystem::remove(feed / L"latest.manifest");
        const auto before = test::treeOf(feed);
        const CapturedRun run = runPublisher(L"prune --feed " + quotedPath(feed) + L" --keep 1");
        EXPECT_EQ(run.exitCode, 1u) << run.output;
        EXPECT_NE(run.output.find("nothing was pruned: the feed has history/game-"), std::string::npos) << run.output;
        EXPECT_EQ(test::treeOf(feed), before);
    }
    // While another command holds the feed, prune waits for nothing and
    // removes nothing.
    {
        const std::filesystem::path feed = copyOfFeed();
        const aw::publisher::FeedLock publishing(feed.wstring());
        const auto before = test::treeOf(feed);
        const CapturedRun run = runPublisher(L"prune --feed " + quotedPath(feed) + L" --keep 1");
        EXPECT_EQ(run.exitCode, 1u) << run.output;
        EXPECT_NE(run.output.find("another publisher command is working on"), std::string::npos) << run.output;
        EXPECT_EQ(test::treeOf(feed), before);
    }
}

}  // namespace
}  // namespace aw::update
