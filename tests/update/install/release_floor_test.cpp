/*
 * The lowest game release an install accepts is kept in a record in its state directory; these
 * tests write that record, raise it and read it back. A raise may only lift the number, and a
 * damaged record counts as no record. The check of a manifest against a floor is tested apart from
 * the disk.
 */
#include "update/install/release_floor.h"

#include "support/engine_test_helpers.h"
#include "update/core/failure.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace aw::update {
namespace {

using aw::test::TempDir;
using test::native;
using test::stateDir;
using test::thrownFailure;

ReleaseManifest releaseNumbered(std::uint64_t number)
{
    ReleaseManifest manifest;
    manifest.releaseNumber = number;
    return manifest;
}

// A damaged record reads as 0 and is left as it is until a raise replaces it. The highest number
// tried, 18446744073709551615, is the last that fits 64 bits; one more counts as damage.
TEST(ReleaseFloor, OnlyRisesAndADamagedRecordCountsAsAbsent)
{
    ASSERT_EQ(kMinimumGameRelease, 0u) << "the tests' build sets no minimum";
    const struct {
        const char* name;
        std::optional<std::string> recorded;  // none: no record
        std::uint64_t raisedTo;
        std::uint64_t floorAfter;
        std::optional<std::string> recordAfter;  // none: no record written
    } cases[] = {
        {"no record, nothing raised", std::nullopt, 0, 0, std::nullopt},
        {"no record, raised", std::nullopt, 5, 5, "5\n"},
        {"a higher record stays", "9\n", 5, 9, "9\n"},
        {"an equal raise writes nothing new", "5\n", 5, 5, "5\n"},
        {"a lower record rises", "5\n", 18446744073709551615u, 18446744073709551615u, "18446744073709551615\n"},
        {"letters", "five\n", 0, 0, "five\n"},
        {"no line feed", "5", 0, 0, "5"},
        {"beyond 64 bits", "18446744073709551616\n", 0, 0, "18446744073709551616\n"},
        {"over long", std::string(40, '7') + "\n", 3, 3, "3\n"},
        {"empty", "", 3, 3, "3\n"},
        {"damaged, raised", "x\n", 7, 7, "7\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir install;
        const std::filesystem::path record = stateDir(install.path()) / L"release-floor";
        // An empty string still writes a file, of 0 bytes, which is a different case from no
        // record.
        if (c.recorded) {
            aw::test::writeFile(record, *c.recorded);
        }
        // Rows with 0 skip the raise and so test reading alone.
        if (c.raisedTo != 0) {
            raiseGameReleaseFloor(native(install), c.raisedTo);
        }
        EXPECT_EQ(gameReleaseFloor(native(install)), c.floorAfter);
        if (c.recordAfter) {
            EXPECT_EQ(aw::test::readFile(record), *c.recordAfter);
        } else {
            EXPECT_FALSE(std::filesystem::exists(record));
        }
        EXPECT_FALSE(std::filesystem::exists(stateDir(install.path()) / L"release-floor.tmp"));
    }
}

// The floor itself is still accepted: with 5, release 4 is refused while 5 and 6 pass.
TEST(ReleaseFloor, RefusesOnlyAReleaseBelowIt)
{
    EXPECT_EQ(thrownFailure([] { checkGameReleaseFloor(releaseNumbered(4), 5); }),
              Failure{FailureKind::FeedReleaseOlder});
    EXPECT_EQ(thrownFailure([] { checkGameReleaseFloor(releaseNumbered(5), 5); }), std::nullopt);
    EXPECT_EQ(thrownFailure([] { checkGameReleaseFloor(releaseNumbered(6), 5); }), std::nullopt);
}

}  // namespace
}  // namespace aw::update
