/*
 * Checks the two path rules for manifest entries: how a single path is normalized or refused, and
 * whether a set of paths can exist together on disk. Both tests run tables through thrownFailure,
 * which turns a thrown Failure into an optional and gives an empty one on success. The expected
 * failure kinds also pin the order of the checks, since several paths break more than one rule.
 * The conflict table uses paths already in lower case, the form normalizeInstallPath returns.
 */
#include "update/manifest/install_path.h"

#include "support/engine_test_helpers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace aw::update {
namespace {

using test::thrownFailure;

const Failure kInvalid{FailureKind::PathInvalid};
const Failure kOutOfScope{FailureKind::PathOutsideInstall};
const Failure kBadComponent{FailureKind::PathInvalidOrReserved};
const Failure kReserved{FailureKind::PathReservedName};
const Failure kConflict{FailureKind::PathConflict};

// An in-scope path of exactly `length` bytes.
std::string pathOfLength(std::size_t length)
{
    // The prefix is 15 bytes, so a length of 220 appends 205 letters. A length below 15 would wrap
    // the unsigned subtraction.
    const std::string prefix = "engine/content/";
    return prefix + std::string(length - prefix.size(), 'a');
}

TEST(NormalizeInstallPath, AcceptsOrRefusesEveryKindOfPathWithItsMessage)
{
    struct Case {
        std::string path;
        std::string normalized;          // when accepted
        std::optional<Failure> refusal;  // when refused
    };
    // The length limit is inclusive: 220 bytes pass and 221 don't. A reserved device name is
    // refused even with an extension or after a space follows it, as in con.txt and "aux
    // file.txt", while console.txt and com10.dll merely begin like one and pass. The \x01 literal
    // is split because the letters of "bad" would otherwise be read as more hex digits. The
    // explicit length 18 keeps the null byte and the b after it in the string.
    const Case cases[] = {
        {"AshgroveWarden/Content/Data/File1.bin", "ashgrovewarden/content/data/file1.bin", std::nullopt},
        {"Notices.txt", "notices.txt", std::nullopt},
        {"NOTICES.TXT", "notices.txt", std::nullopt},
        {"AshgroveWarden.exe", "ashgrovewarden.exe", std::nullopt},
        {"Engine/Config/StagedBuild_AshgroveWarden.ini", "engine/config/stagedbuild_ashgrovewarden.ini", std::nullopt},
        {"AshgroveWarden/Plugins/x_y-z 1.dll", "ashgrovewarden/plugins/x_y-z 1.dll", std::nullopt},
        {"Engine/Extras/Redist/en-us/UE4PrereqSetup_x64.exe", "engine/extras/redist/en-us/ue4prereqsetup_x64.exe",
         std::nullopt},
        {"engine/content/console.txt", "engine/content/console.txt", std::nullopt},
        {"engine/binaries/com10.dll", "engine/binaries/com10.dll", std::nullopt},
        {"engine/content/co.n", "engine/content/co.n", std::nullopt},
        {pathOfLength(220), pathOfLength(220), std::nullopt},

        {"", "", kInvalid},
        {pathOfLength(221), "", kInvalid},
        {"readme.txt", "", kOutOfScope},
        {"engine/config/other.ini", "", kOutOfScope},
        {"ashgrovewarden.exe/x", "", kOutOfScope},
        {"/engine/content/a", "", kOutOfScope},
        {"engine\\content\\a", "", kOutOfScope},
        // Out of scope wins over bad characters.
        {"saved/\x01"
         "bad",
         "", kOutOfScope},
        {"engine/binaries/", "", kBadComponent},
        {"engine/content//a", "", kBadComponent},
        {"engine/content/../x", "", kBadComponent},
        {"engine/content/./x", "", kBadComponent},
        {"engine/content/.hidden", "", kBadComponent},
        {"engine/content/name.", "", kBadComponent},
        {"engine/content/name ", "", kBadComponent},
        {"engine/content/ name", "", kBadComponent},
        {"ashgrovewarden/content/saved/x.sav", "", kBadComponent},
        {"engine/content/Logs/a.txt", "", kBadComponent},
        {"engine/content/a\\b.txt", "", kBadComponent},
        {"engine/content/a:b", "", kBadComponent},
        {"engine/content/a\tb", "", kBadComponent},
        {"engine/content/caf\xc3\xa9", "", kBadComponent},
        {std::string("engine/content/a\0b", 18), "", kBadComponent},
        {"engine/content/con.txt", "", kReserved},
        {"engine/content/CON", "", kReserved},
        {"engine/content/aux file.txt", "", kReserved},
        {"engine/binaries/lpt1.dll", "", kReserved},
        {"engine/binaries/COM9", "", kReserved},
        {"engine/content/nul/x", "", kReserved},
        // Components are judged left to right: the first bad one decides.
        {"engine/content/prn/../x", "", kReserved},
        {"engine/content/../prn", "", kBadComponent},
    };
    for (const Case& c : cases) {
        // Filled inside the lambda, because thrownFailure hands back the failure and not the
        // normalized path.
        std::string result;
        const std::optional<Failure> failure = thrownFailure([&] { result = normalizeInstallPath(c.path); });
        if (!c.refusal) {
            EXPECT_EQ(failure, std::nullopt) << c.path;
            EXPECT_EQ(result, c.normalized) << c.path;
        } else {
            // The normalized field isn't compared for refused paths, so the table leaves it empty.
            EXPECT_EQ(failure, c.refusal) << c.path;
        }
    }
}

TEST(CheckPathConflicts, RefusesAFileNamedLikeAFolderOfAnother)
{
    struct Case {
        std::set<std::string> paths;
        bool conflict;
    };
    // A conflict needs a slash right after the shorter path: "a" blocks "a/b" but not "ab", and
    // "a.b" is no folder of "a/b". The second case lists the longer path first, yet the set sorts
    // it, so the order of insertion can't matter.
    const Case cases[] = {
        {{"engine/content/a", "engine/content/a/b"}, true}, {{"engine/content/a/b/c", "engine/content/a"}, true},
        {{"engine/content/a", "engine/content/ab"}, false}, {{"engine/content/a.b", "engine/content/a/b"}, false},
        {{"notices.txt", "ashgrovewarden.exe"}, false},     {{}, false},
    };
    for (const Case& c : cases) {
        // Spelling out the optional type gives both branches a common type, to which nullopt
        // converts.
        EXPECT_EQ(thrownFailure([&] { checkPathConflicts(c.paths); }),
                  c.conflict ? std::optional<Failure>(kConflict) : std::nullopt)
            << (c.paths.empty() ? std::string("(none)") : *c.paths.begin());
    }
}

}  // namespace
}  // namespace aw::update
