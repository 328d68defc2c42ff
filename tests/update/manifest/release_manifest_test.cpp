/*
 * Tests a release manifest from signed text to parsed result, and the stored copy that is read
 * back from disk. A manifest is a signature line, a header of three tab-separated fields, then
 * file lines of digest, size and path. Helpers build and sign bodies with the shared test key, so
 * a refusal in the rule table comes from the format and not from the signature. Other tests alter
 * text after signing to show that the signature is judged first. The rest cover limits, decimal
 * parsing and the small-file reader beneath the stored manifest.
 */
#include "update/manifest/release_manifest.h"

#include "support/engine_test_helpers.h"
#include "support/temp_dir.h"
#include "support/test_releases.h"
#include "update/core/file_operations.h"
#include "update/core/small_file.h"
#include "update/manifest/release_key.h"
#include "update/manifest/signed_manifest.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace aw::update {
namespace {

using aw::test::sharedReleaseKey;
using test::thrownFailure;

const Failure kFormat{FailureKind::ManifestFormatInvalid};
const Failure kWrongKind{FailureKind::ManifestNotForThisLauncher};
const Failure kVersion{FailureKind::ManifestVersionInvalid};
const Failure kNumber{FailureKind::ManifestNumberInvalid};
const Failure kLauncherFile{FailureKind::LauncherManifestFileInvalid};
const Failure kTooMany{FailureKind::ManifestDuplicateOrTooMany};
const Failure kDigest{FailureKind::SignatureOrDigestInvalid};
const Failure kNoLauncherFile{FailureKind::LauncherManifestNeedsOneFile};
const Failure kNoLaunchFiles{FailureKind::ManifestLacksGameExecutable};
const Failure kSignature{FailureKind::SignatureRejected};
const Failure kConflict{FailureKind::PathConflict};

const std::string kDigestA(64, 'a');
// The capital letter shows lower-casing, and its place in the last digit shows the byte order: the
// final byte is 0x0B and the others are zero.
const std::string kDigestB = std::string(63, '0') + "B";

// Built on first use, so the key is imported once for all the tests and not during static
// initialization.
const ReleaseKey& verifyingKey()
{
    static const ReleaseKey key = sharedReleaseKey().verifying();
    return key;
}

// Signs whatever it is given, including an empty or malformed body, so broken content can reach
// the parser under a valid signature.
std::string sign(const std::string& body)
{
    return aw::test::signedManifest(sharedReleaseKey(), body);
}

// The size is text so that cases can write values that are no valid number.
std::string line(const std::string& digest, const std::string& size, const std::string& path)
{
    return digest + "\t" + size + "\t" + path + "\n";
}

// The fields are the manifest kind with its format version, the release number and the version
// text.
const std::string kGameHeader = "AshgroveWarden-Win64/1\t7\t1.0.7\n";
const std::string kLauncherHeader = "AshgroveWarden-Launcher/1\t3\t2.1\n";
// The two files a game manifest can't do without, 30 bytes together; the total-size test below
// counts on that sum. This constant calls line with kDigestA, so it has to stay below that
// definition: constants in one source file are initialized in order.
const std::string kLaunchFiles =
    line(kDigestA, "10", "AshgroveWarden.exe") +
    line(kDigestA, "20", "AshgroveWarden/Binaries/Win64/AshgroveWarden-Win64-Shipping.exe");

std::string launcherLine(const std::string& size, const std::string& path = "AshgroveWardenLauncher.exe")
{
    return line(kDigestA, size, path);
}

// An empty refusal means that the manifest must be accepted. Bodies are signed inside the test
// loop, not while the table is built.
struct Case {
    std::string body;  // signed in the test
    ManifestKind kind;
    std::optional<Failure> refusal;  // nullptr: accepted
};

TEST(ParseReleaseManifest, JudgesSignedManifestsByEveryRuleOfTheFormat)
{
    const auto game = ManifestKind::GameManifest;
    const auto launcher = ManifestKind::LauncherManifest;
    // The longest version text accepted; the table adds one more letter to cross the limit.
    const std::string v32(32, 'v');
    // Most game cases include kLaunchFiles so that missing executables can't be the cause of a
    // refusal. Limits are tested from both sides: launcher sizes from 4096 to 67108864 bytes (4
    // KiB to 64 MiB), one file of up to 17179869184 bytes (16 GiB), and release numbers up to
    // 18446744073709551615. A release number of 0 parses but is refused as a version, while one
    // past 64 bits is a bad number. "ashgrovewarden.EXE" counts as a duplicate because names are
    // compared after normalization, but the launcher's own file name must match in letter case
    // too.
    const Case cases[] = {
        {kGameHeader + kLaunchFiles, game, std::nullopt},
        {kLauncherHeader + launcherLine("4096"), launcher, std::nullopt},
        {kLauncherHeader + launcherLine("67108864"), launcher, std::nullopt},
        {kGameHeader + kLaunchFiles + line(kDigestA, "0", "Notices.txt"), game, std::nullopt},

        // Lines and fields.
        {"", game, kFormat},
        {"\n" + kLaunchFiles, game, kFormat},
        {kGameHeader, game, kNoLaunchFiles},
        {kLauncherHeader, launcher, kNoLauncherFile},
        {kGameHeader + kLaunchFiles.substr(0, kLaunchFiles.size() - 1), game, kFormat},
        {kGameHeader + line(kDigestA, "10", "AshgroveWarden.exe") + "\n" + kLaunchFiles, game, kFormat},
        {"AshgroveWarden-Win64/1\n" + kLaunchFiles, game, kFormat},
        {"AshgroveWarden-Win64/1\t\n" + kLaunchFiles, game, kFormat},
        {"AshgroveWarden-Win64/1\t7\n" + kLaunchFiles, game, kFormat},
        {kGameHeader + kLaunchFiles + kDigestA + "\n", game, kFormat},
        {kGameHeader + kLaunchFiles + kDigestA + "\t\n", game, kFormat},
        {kGameHeader + kLaunchFiles + kDigestA + "\t5\n", game, kFormat},
        {kGameHeader + kLaunchFiles + kDigestA + "\t\tNotices.txt\n", game, kNumber},

        // Header.
        {kLauncherHeader + launcherLine("5000"), game, kWrongKind},
        {kGameHeader + kLaunchFiles, launcher, kWrongKind},
        {"AshgroveWarden-Win64/2\t7\t1.0\n" + kLaunchFiles, game, kWrongKind},
        {"AshgroveWarden-Win64/1\t00012\t1.0\n" + kLaunchFiles, game, std::nullopt},
        {"AshgroveWarden-Win64/1\t18446744073709551615\t1.0\n" + kLaunchFiles, game, std::nullopt},
        {"AshgroveWarden-Win64/1\t0\t1.0\n" + kLaunchFiles, game, kVersion},
        {"AshgroveWarden-Win64/1\t18446744073709551616\t1.0\n" + kLaunchFiles, game, kNumber},
        {"AshgroveWarden-Win64/1\t+7\t1.0\n" + kLaunchFiles, game, kNumber},
        {"AshgroveWarden-Win64/1\t 7\t1.0\n" + kLaunchFiles, game, kNumber},
        // A bad number is reported before a bad version.
        {"AshgroveWarden-Win64/1\tx\t\n" + kLaunchFiles, game, kNumber},
        {"AshgroveWarden-Win64/1\t7\t1.0\tbeta\n" + kLaunchFiles, game, kVersion},
        {"AshgroveWarden-Win64/1\t7\t\n" + kLaunchFiles, game, kVersion},
        {"AshgroveWarden-Win64/1\t7\t" + v32 + "\n" + kLaunchFiles, game, std::nullopt},
        {"AshgroveWarden-Win64/1\t7\t" + v32 + "v\n" + kLaunchFiles, game, kVersion},
        {"AshgroveWarden-Win64/1\t7\t1.0_rc\n" + kLaunchFiles, game, kVersion},
        {"AshgroveWarden-Win64/1\t7\t1.0\r\n" + kLaunchFiles, game, kVersion},

        // File lines.
        {kGameHeader + kLaunchFiles + line(kDigestA, "1", "readme.txt"), game,
         Failure{FailureKind::PathOutsideInstall}},
        {kGameHeader + kLaunchFiles + line(kDigestA, "1", "Engine/Content/a\r"), game,
         Failure{FailureKind::PathInvalidOrReserved}},
        {kGameHeader + kLaunchFiles + line(kDigestA, "1", "ashgrovewarden.EXE"), game, kTooMany},
        {kGameHeader + kLaunchFiles + line(kDigestA, "17179869184", "Notices.txt"), game, std::nullopt},
        {kGameHeader + kLaunchFiles + line(kDigestA, "17179869185", "Notices.txt"), game, kTooMany},
        {kGameHeader + kLaunchFiles + line(kDigestA.substr(1), "1", "Notices.txt"), game, kDigest},
        {kGameHeader + kLaunchFiles + line(kDigestA + "a", "1", "Notices.txt"), game, kDigest},
        {kGameHeader + kLaunchFiles + line(std::string(63, 'a') + "g", "1", "Notices.txt"), game, kDigest},
        // The path is judged before the digest.
        {kGameHeader + kLaunchFiles + line("bad", "1", "readme.txt"), game, Failure{FailureKind::PathOutsideInstall}},
        {kGameHeader + kLaunchFiles + line(kDigestA, "1", "Engine/Content/a") +
             line(kDigestA, "1", "engine/content/a/b"),
         game, kConflict},
        // Conflicts are judged once every line has been read.
        {kGameHeader + line(kDigestA, "1", "Engine/Content/a") + line(kDigestA, "1", "engine/content/a/b") +
             line("bad", "1", "Notices.txt"),
         game, kDigest},
        {kGameHeader + kLaunchFiles + line(kDigestA, "1", "Engine/Content/a") +
             line(kDigestA, "1", "engine/content/ab"),
         game, std::nullopt},
        {kGameHeader + line(kDigestA, "10", "AshgroveWarden.exe"), game, kNoLaunchFiles},

        // Launcher manifests.
        {kLauncherHeader + launcherLine("4095"), launcher, kLauncherFile},
        {kLauncherHeader + launcherLine("67108865"), launcher, kLauncherFile},
        {kLauncherHeader + launcherLine("5000", "ashgrovewardenlauncher.exe"), launcher, kLauncherFile},
        {kLauncherHeader + launcherLine("5000", "Notices.txt"), launcher, kLauncherFile},
        {kLauncherHeader + launcherLine("5000") + launcherLine("6000"), launcher, kTooMany},
    };
    for (const Case& c : cases) {
        const std::optional<Failure> failure =
            thrownFailure([&] { parseReleaseManifest(sign(c.body), verifyingKey(), c.kind); });
        // The message shows the start of the body, enough to find the case without printing a long
        // manifest.
        EXPECT_EQ(failure, c.refusal) << c.body.substr(0, 200);
    }
}

TEST(ParseReleaseManifest, KeepsTheTextTheFilesInOrderAndTheDigestsInLowerCase)
{
    // Notices.txt stands before AshgroveWarden.exe, so a parser that sorted the files would fail
    // the index checks below. The padded number 00012 has to come out as 12.
    const std::string body = "AshgroveWarden-Win64/1\t00012\t1.2.0-rc+5\n" +
                             line(kDigestB, "20", "AshgroveWarden/Binaries/Win64/AshgroveWarden-Win64-Shipping.exe") +
                             line(kDigestA, "0", "Notices.txt") + line(kDigestA, "10", "AshgroveWarden.exe");
    const std::string text = sign(body);
    const ReleaseManifest manifest = parseReleaseManifest(text, verifyingKey(), ManifestKind::GameManifest);
    EXPECT_EQ(manifest.releaseNumber, 12u);
    EXPECT_EQ(manifest.versionText, L"1.2.0-rc+5");
    // The signature line is kept as well, so the text can be stored and verified again later.
    EXPECT_EQ(manifest.text, text);
    ASSERT_EQ(manifest.files.size(), 3u);
    EXPECT_EQ(manifest.files[0].path, "AshgroveWarden/Binaries/Win64/AshgroveWarden-Win64-Shipping.exe");
    EXPECT_EQ(manifest.files[0].normalizedPath, "ashgrovewarden/binaries/win64/ashgrovewarden-win64-shipping.exe");
    EXPECT_EQ(manifest.files[0].sha256Hex, std::string(63, '0') + "b");
    // The last two digits, 0B, become the last of the 32 bytes, so digits are decoded from left to
    // right.
    EXPECT_EQ(manifest.files[0].sha256[31], 0x0B);
    EXPECT_EQ(manifest.files[0].sha256[0], 0x00);
    EXPECT_EQ(manifest.files[0].size, 20u);
    EXPECT_EQ(manifest.files[1].normalizedPath, "notices.txt");
    EXPECT_EQ(manifest.files[2].path, "AshgroveWarden.exe");

    const ReleaseManifest launcher = parseReleaseManifest(sign(kLauncherHeader + launcherLine("4096")), verifyingKey(),
                                                          ManifestKind::LauncherManifest);
    ASSERT_EQ(launcher.files.size(), 1u);
    EXPECT_EQ(launcher.files[0].path, "AshgroveWardenLauncher.exe");
    // The original spelling is kept beside the lower-case form in launcher manifests too.
    EXPECT_EQ(launcher.files[0].normalizedPath, "ashgrovewardenlauncher.exe");
}

TEST(ParseReleaseManifest, ChecksTheSignatureBeforeAnythingElse)
{
    const std::string good = sign(kGameHeader + kLaunchFiles);
    // The offset of the first signed byte. The 128 signature digits take indexes 0 to 127 and the
    // line feed 128, so this is 129.
    const std::size_t body = good.find('\n') + 1;
    const auto parse = [](const std::string& text) {
        return thrownFailure([&] { parseReleaseManifest(text, verifyingKey(), ManifestKind::GameManifest); });
    };

    // A broken header under a signature that does not cover it.
    std::string broken = good;
    // If the header were parsed first, this would be a format failure; the expected signature
    // failure proves the order.
    broken.replace(body, kGameHeader.size(), "garbage\n");
    EXPECT_EQ(parse(broken), kSignature);

    std::string oneByte = good;
    // The second to last byte is the final letter of a path, since the last one is a line feed.
    // Flipping its low bit turns "exe" into "exd" and leaves the line structure whole.
    oneByte[oneByte.size() - 2] ^= 1;
    EXPECT_EQ(parse(oneByte), kSignature);

    // The signature is genuine and covers the body, but belongs to another key.
    const aw::test::TestReleaseKey other = aw::test::makeReleaseKey();
    EXPECT_EQ(parse(aw::test::signedManifest(other, kGameHeader + kLaunchFiles)), kSignature);

    std::string upper = good;
    // Stops before the line feed, so just the signature changes case and the signed bytes stay as
    // they were.
    for (std::size_t i = 0; i + 1 < body; ++i) {
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
    }
    EXPECT_EQ(parse(upper), std::nullopt);

    // Saved with CRLF line ends: the signature line is 129 characters long.
    std::string crlf;
    for (char c : good) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    EXPECT_EQ(parse(crlf), kDigest);
    // Drops the last digit, leaving 127: a signature line exists, but has the wrong length.
    EXPECT_EQ(parse(good.substr(0, body - 2) + "\n" + good.substr(body)), kDigest);
    // Without a line feed there is no signature line to split off, which is a format failure even
    // though all 128 digits are present.
    EXPECT_EQ(parse(good.substr(0, body - 1)), kFormat);
    EXPECT_EQ(parse(""), kFormat);
    // A default-constructed key must lead to a refusal, never to a skipped check.
    EXPECT_EQ(thrownFailure([&] { parseReleaseManifest(good, ReleaseKey(), ManifestKind::GameManifest); }), kSignature);
}

TEST(ParseReleaseManifest, HoldsTheFileCountAndSizeLimitsToTheByte)
{
    const auto parse = [](const std::string& body) {
        return thrownFailure([&] { parseReleaseManifest(sign(body), verifyingKey(), ManifestKind::GameManifest); });
    };
    // 4096 files in all, the two launch files among them.
    std::string files = kLaunchFiles;
    for (int i = 0; i < 4094; ++i) {
        // One-byte files keep the total far below the size limit, so the count alone decides.
        files += line(kDigestA, "1", "Engine/Content/f" + std::to_string(i));
    }
    EXPECT_EQ(parse(kGameHeader + files), std::nullopt);
    EXPECT_EQ(parse(kGameHeader + files + line(kDigestA, "1", "Engine/Content/last")), kTooMany);

    // Four files of 16 GiB make 64 GiB with the launch files' 30 bytes taken
    // off the last one.
    std::string big = kLaunchFiles;
    for (int i = 0; i < 3; ++i) {
        big += line(kDigestA, "17179869184", "Engine/Content/big" + std::to_string(i));
    }
    // 3 x 17179869184 + 17179869154 + 30 = 68719476736 bytes, exactly 64 GiB.
    EXPECT_EQ(parse(kGameHeader + big + line(kDigestA, "17179869154", "Engine/Content/big3")), std::nullopt);
    // The last file is still under the 16 GiB limit for one file, so the refusal can only come
    // from the total.
    EXPECT_EQ(parse(kGameHeader + big + line(kDigestA, "17179869155", "Engine/Content/big3")), kTooMany);
}

TEST(ParseDecimalU64, AcceptsOnlyPlainDigitsWithinSixtyFourBits)
{
    EXPECT_EQ(parseDecimalU64("0"), 0u);
    EXPECT_EQ(parseDecimalU64("00012"), 12u);
    EXPECT_EQ(parseDecimalU64("18446744073709551615"), UINT64_MAX);
    // Leading zeros don't count towards the limit: what matters is the value, not the number of
    // digits.
    EXPECT_EQ(parseDecimalU64("000000000000000000000018446744073709551615"), UINT64_MAX);
    // The two large numbers must be caught as overflow. Wrapped to 64 bits they would become 0 and
    // 7766279631452241919, and the second would pass for a plausible value.
    for (const char* bad :
         {"", "18446744073709551616", "99999999999999999999", "+1", "-1", " 1", "1 ", "1a", "0x1", "1\n"}) {
        EXPECT_EQ(thrownFailure([&] { parseDecimalU64(bad); }), kNumber) << bad;
    }
}

TEST(SignedBody, IsEverythingAfterTheSignatureLine)
{
    const std::string body = kGameHeader + kLaunchFiles;
    const std::string first = sign(body);
    const std::string second = sign(body);
    // ECDSA signatures differ each time; the release content does not.
    EXPECT_NE(first, second);
    // Comparing bodies therefore tells whether two manifests describe the same release, where
    // comparing whole texts would not.
    EXPECT_EQ(signedBody(first), signedBody(second));
    EXPECT_EQ(signedBody(first), body);
    // Text without a line feed gives an empty body instead of a failure.
    EXPECT_EQ(signedBody("no line feed"), "");
}

TEST(StoredManifest, IsReadBackAndVerifiedAgainOrReportedMissing)
{
    aw::test::TempDir dir;
    const std::wstring root = test::native(dir);
    const std::string text = sign(kGameHeader + kLaunchFiles);
    const auto load = [&](const wchar_t* name) {
        return loadStoredManifest(root, name, verifyingKey(), ManifestKind::GameManifest);
    };
    // A missing file is an ordinary state and gives an empty optional; a file that exists but
    // can't be verified throws, as the later cases show.
    EXPECT_FALSE(load(L"installed.manifest").has_value());

    writeStateFile(root, L"installed.manifest", text);
    const auto loaded = load(L"installed.manifest");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->text, text);

    std::string altered = text;
    // Alters a path letter and not the line structure, so the signature check on loading is what
    // has to notice it.
    altered[altered.size() - 2] ^= 1;
    writeStateFile(root, L"candidate.manifest", altered);
    EXPECT_EQ(thrownFailure([&] { load(L"candidate.manifest"); }), kSignature);

    // One byte over 1 MiB. The size is refused before parsing, since text without a line feed
    // would otherwise be a format failure.
    writeStateFile(root, L"candidate.manifest", std::string(1048577, 'x'));
    EXPECT_EQ(thrownFailure([&] { load(L"candidate.manifest"); }), Failure{FailureKind::SmallFileDamaged});
}

TEST(ReadSmallFile, ReadsWholeFilesWithinTheLimitOnly)
{
    aw::test::TempDir dir;
    aw::test::writeFile(dir / L"empty", "");
    aw::test::writeFile(dir / L"four", "1234");
    const std::wstring folder = test::native(dir);
    // The limit is inclusive: four bytes fit a limit of 4 but not one of 3.
    EXPECT_EQ(readSmallFile(folder + L"\\four", 4), "1234");
    EXPECT_EQ(thrownFailure([&] { readSmallFile(folder + L"\\four", 3); }), Failure{FailureKind::SmallFileDamaged});
    // An empty file is within the limit, yet it counts as damaged.
    EXPECT_EQ(thrownFailure([&] { readSmallFile(folder + L"\\empty", 4); }), Failure{FailureKind::SmallFileDamaged});
    // Windows error 2 means file not found. The reader throws it, whereas loadStoredManifest
    // reports a missing file as an empty optional.
    EXPECT_EQ(thrownFailure([&] { readSmallFile(folder + L"\\missing", 4); }), (Failure{FailureKind::OpenFile, 2}));
}

}  // namespace
}  // namespace aw::update
