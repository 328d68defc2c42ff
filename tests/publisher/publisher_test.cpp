// AshgroveWardenPublisher run as a separate process, as a publisher runs it,
// and the launcher's engine fetching and verifying what it published over
// real TLS.
#include "publisher/release_signing.h"
#include "support/child_process.h"
#include "support/engine_test_helpers.h"
#include "support/feed_server.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/test_releases.h"
#include "update/feed/https_transport.h"
#include "update/manifest/launcher_build.h"
#include "update/manifest/release_key.h"
#include "update/manifest/signed_manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>

namespace aw::update {
namespace {

using aw::test::CapturedRun;
using aw::test::ReleaseFiles;
using aw::test::ServedFeed;
using aw::test::TempDir;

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

// Every test starts from its own feed, key and scratch folder, since GoogleTest builds a new
// fixture for each. The feed then stands at game release 2, with release 1 published before it,
// and at launcher release kLauncherRelease. Tests count upward from there: 3 is the next free game
// number.
class PublishedFeed : public ::testing::Test {
protected:
    // Keygen, two game releases and a launcher release, through the tool.
    void SetUp() override
    {
        key_ = scratch_ / L"release.key";
        const CapturedRun keygen = publisher(L"keygen --private-key " + quoted(key_));
        ASSERT_EQ(keygen.exitCode, 0u) << keygen.output;
        // Keygen prints the public key and nothing else: 144 characters and one line feed make
        // 145. A carriage return or a further word would break the count, and the cut below relies
        // on it.
        ASSERT_EQ(keygen.output.size(), 145u) << keygen.output;
        publicKey_ = keygen.output.substr(0, 144);
        ASSERT_TRUE(importReleaseKey(publicKey_));

        // The two releases differ in each way that matters to the store: base.pak changes its
        // content, extra.pak is new, and Notices.txt stays the same, so both releases name one
        // digest for it.
        first_ = aw::test::gameRelease({{"Engine/Content/Paks/base.pak", "base v1"}, {"Notices.txt", "n"}});
        second_ = aw::test::gameRelease({{"Engine/Content/Paks/base.pak", "base v2"},
                                         {"Engine/Content/Paks/extra.pak", "extra"},
                                         {"Notices.txt", "n"}});
        writeRelease(scratch_ / L"r1", first_);
        writeRelease(scratch_ / L"r2", second_);
        aw::test::writeFile(scratch_ / L"launcher.exe", aw::test::launcherBytes(5000));

        // The order matters, because the tool refuses a number below the feed's current one:
        // release 1 has to go in before release 2. A failed run ends SetUp with a fatal failure,
        // and GoogleTest then skips the test body.
        for (const std::wstring& arguments :
             {publishGameArguments(feed_, scratch_ / L"r1", 1, L"1.0.0", key_),
              publishGameArguments(feed_, scratch_ / L"r2", 2, L"1.1.0", key_),
              publishLauncherArguments(feed_.folder(), scratch_ / L"launcher.exe", kLauncherRelease, L"2.0.1", key_)}) {
            const CapturedRun run = publisher(arguments);
            ASSERT_EQ(run.exitCode, 0u) << run.output;
            EXPECT_EQ(lineCount(run.output), 1u) << run.output;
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
    // Only new.pak has content that the store doesn't hold yet, so its copy is the one that has to
    // be made and the one that fails.
    ReleaseFiles third = second_;
    third["Engine/Content/Paks/new.pak"] = "new";
    writeRelease(scratch_ / L"r3", third);
    const std::string digest = aw::test::sha256Hex("new");
    // Where the copy would go first, a folder stands.
    std::filesystem::create_directories(feed_.folder() / L"files" / (digest + ".tmp"));
    // Taken after the blocking folder is made, because that folder belongs to the state the failed
    // publish must leave alone.
    const auto before = test::treeOf(feed_.folder());

    const CapturedRun run = publisher(publishGameArguments(feed_, scratch_ / L"r3", 3, L"1.2.0", key_));
    EXPECT_EQ(run.exitCode, 1u) << run.output;
    EXPECT_EQ(lineCount(run.output), 1u) << run.output;
    // The digest ties the message to the file that could not be stored. The Windows error number
    // is left open, as the test only requires that one is given.
    EXPECT_NE(run.output.find("into the feed's files/" + digest + " (Windows error "), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("\xe6\x97\xa0\xe6\xb3\x95"), std::string::npos) << "no sentence meant for players";
    EXPECT_EQ(test::treeOf(feed_.folder()), before);
    EXPECT_FALSE(std::filesystem::exists(feed_.folder() / L"files" / digest));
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
    // Works with the helper functions inside the test process, where the fixture above runs the
    // tool. The order counts: release 5 has to be in the feed before release 4 can be refused.
    ServedFeed feed;
    const aw::test::TestReleaseKey& key = aw::test::sharedReleaseKey();
    aw::test::publishGame(feed.folder(), key, 5, "0.5", aw::test::gameRelease({{"Notices.txt", "n"}}));
    aw::test::publishLauncher(feed.folder(), key, kLauncherRelease, "1.0", aw::test::launcherBytes(4096));
    // The failure's text is compared as a whole, while the tests of the tool look for a part of
    // its output line.
    EXPECT_EQ(test::failureOf([&] { aw::test::publishGame(feed.folder(), key, 4, "0.4", aw::test::gameRelease()); }),
              L"release 4 is lower than the feed's current release 5");

    const FeedSession session = openFeedSession(FeedConfig{feed.url(), key.publicKeyHex});
    const std::atomic<bool> idle{false};
    const ReleaseManifest game = parseReleaseManifest(*fetchManifest(session, L"latest.manifest", idle, false),
                                                      key.verifying(), ManifestKind::GameManifest);
    EXPECT_EQ(game.releaseNumber, 5u);
    // Notices.txt and the two files that gameRelease adds.
    EXPECT_EQ(game.files.size(), 3u);
    const ReleaseManifest launcher =
        parseReleaseManifest(*fetchManifest(session, L"latest-launcher.manifest", idle, false), key.verifying(),
                             ManifestKind::LauncherManifest);
    // Relies on launcherBytes giving the same bytes each time it is called with the same size, as
    // the published launcher came from a separate call.
    EXPECT_EQ(launcher.files.at(0).sha256Hex, aw::test::sha256Hex(aw::test::launcherBytes(4096)));
}

}  // namespace
}  // namespace aw::update
