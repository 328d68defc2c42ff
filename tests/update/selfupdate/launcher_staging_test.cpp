#include "update/selfupdate/launcher_staging.h"

#include "support/engine_test_helpers.h"
#include "support/install_fixture.h"
#include "update/manifest/signed_manifest.h"

#include <gtest/gtest.h>

#include <optional>

namespace aw::update {
namespace {

using aw::test::TempDir;
using aw::test::writeFile;
using test::native;
using test::thrownFailure;
using test::Tree;
using test::treeOf;

std::string launcherBody(std::uint64_t release, const std::string& executable)
{
    // The version follows the last two digits of the release, without padding: 2026112804 % 100 is
    // 4, giving "1.0.4", which the last test expects.
    return aw::test::launcherManifestBody(release, "1.0." + std::to_string(release % 100), executable);
}

// Each call signs anew: ECDSA signatures differ every time, bodies do not.
ReleaseManifest launcherRelease(std::uint64_t release, const std::string& executable)
{
    const auto& key = aw::test::sharedReleaseKey();
    return parseReleaseManifest(aw::test::signedManifest(key, launcherBody(release, executable)), key.verifying(),
                                ManifestKind::LauncherManifest);
}

class LauncherStaging : public ::testing::Test {
protected:
    std::wstring root() const { return native(dir); }
    TempDir dir;
    ReleaseKey key = aw::test::sharedReleaseKey().verifying();
    std::string newExecutable = aw::test::launcherBytes(5000, 'n');
    std::string oldExecutable = aw::test::launcherBytes(4096, 'o');
};

TEST_F(LauncherStaging, RecordsTheCandidateAndKeepsAStagedFileOfTheSameRelease)
{
    const ReleaseManifest first = launcherRelease(2026112803, newExecutable);
    stageLauncherCandidate(root(), key, first);
    // Staging writes the record alone; launcher.part appears only when something is downloaded.
    EXPECT_EQ(treeOf(dir.path()), (Tree{{test::inState("launcher-candidate.manifest"), first.text}}));

    // Half downloaded, then the feed re-signs the same release.
    writeFile(dir / test::inState("launcher.part"), newExecutable.substr(0, 2000));
    const ReleaseManifest resigned = launcherRelease(2026112803, newExecutable);
    // With equal texts the next check could not tell a kept record from a rewritten one.
    ASSERT_NE(resigned.text, first.text);
    stageLauncherCandidate(root(), key, resigned);
    EXPECT_EQ(treeOf(dir.path()), (Tree{{test::inState("launcher-candidate.manifest"), first.text},
                                        {test::inState("launcher.part"), newExecutable.substr(0, 2000)}}));
}

TEST_F(LauncherStaging, DropsAStagedFileOfAnotherRelease)
{
    // The staged file is complete and matches its record, yet it must go, because the next
    // candidate has another release number and other bytes.
    writeFile(dir / test::inState("launcher-candidate.manifest"), launcherRelease(2026112803, newExecutable).text);
    writeFile(dir / test::inState("launcher.part"), newExecutable);
    const ReleaseManifest next = launcherRelease(2026112804, aw::test::launcherBytes(6000, 'x'));
    stageLauncherCandidate(root(), key, next);
    EXPECT_EQ(treeOf(dir.path()), (Tree{{test::inState("launcher-candidate.manifest"), next.text}}));
}

TEST_F(LauncherStaging, RefusesRecordsItCannotTrustAndTextsWithoutABody)
{
    // A candidate signed with another key stays, and so does the staged file.
    const auto otherKey = aw::test::makeReleaseKey();
    const Tree foreign{{test::inState("launcher-candidate.manifest"),
                        aw::test::signedManifest(otherKey, launcherBody(2026112803, newExecutable))},
                       {test::inState("launcher.part"), "partial"}};
    test::writeTree(dir.path(), foreign);
    EXPECT_EQ(thrownFailure([&] { stageLauncherCandidate(root(), key, launcherRelease(2026112803, newExecutable)); }),
              Failure{FailureKind::SignatureRejected});
    EXPECT_EQ(treeOf(dir.path()), foreign);

    TempDir clean;
    for (const char* text : {"no line feed", "signature line only\n"}) {
        ReleaseManifest broken;
        broken.text = text;
        EXPECT_EQ(thrownFailure([&] { stageLauncherCandidate(native(clean), key, broken); }),
                  Failure{FailureKind::ManifestFormatInvalid})
            << text;
    }
    EXPECT_TRUE(treeOf(clean.path()).empty());
}

TEST_F(LauncherStaging, TheEffectiveLauncherIsTheOneOnDisk)
{
    const std::atomic<bool> notCancelled{false};
    const ReleaseManifest installed = launcherRelease(2026112803, oldExecutable);
    const ReleaseManifest candidate = launcherRelease(2026112804, newExecutable);
    const auto effective = [&] { return effectiveLauncherManifest(root(), key, notCancelled); };

    EXPECT_FALSE(effective().has_value());

    // Only a candidate, and the executable is its file: a swap nobody confirmed.
    writeFile(dir / "AshgroveWardenLauncher.exe", newExecutable);
    writeFile(dir / test::inState("launcher-candidate.manifest"), candidate.text);
    ASSERT_TRUE(effective().has_value());
    EXPECT_EQ(effective()->text, candidate.text);
    EXPECT_EQ(effective()->versionText, L"1.0.4");

    // Rolled back: the executable is the old one again.
    writeFile(dir / "AshgroveWardenLauncher.exe", oldExecutable);
    EXPECT_FALSE(effective().has_value());
    writeFile(dir / test::inState("launcher-installed.manifest"), installed.text);
    EXPECT_EQ(effective()->text, installed.text);

    // An installed record as new as the candidate wins without reading the
    // executable, which is locked here.
    writeFile(dir / test::inState("launcher-installed.manifest"), candidate.text);
    aw::UniqueHandle locked(::CreateFileW((dir / "AshgroveWardenLauncher.exe").c_str(), GENERIC_READ, 0, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(locked);
    EXPECT_EQ(effective()->text, candidate.text);
    writeFile(dir / test::inState("launcher-installed.manifest"), installed.text);
    EXPECT_EQ(thrownFailure([&] { effective(); }), (Failure{FailureKind::OpenFile, 32}));
}

}  // namespace
}  // namespace aw::update
