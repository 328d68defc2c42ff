/*
 * The journal's text format is tested from both sides: writeJournal turns a plan into a header and
 * one line per action, and parseJournalContent turns such bytes back or throws the failure of the
 * first rule they break. The cases are spelled out byte by byte, so a change that writer and
 * reader shared would still show. parseJournal adds reading from disk, with its own errors for a
 * missing file or a wrong size.
 */
#include "update/install/transaction_journal.h"

#include "support/engine_test_helpers.h"

#include <gtest/gtest.h>

#include <optional>

namespace aw::update {
namespace {

using aw::test::TempDir;
using aw::test::writeFile;
using test::thrownFailure;

// Three kinds of damage are told apart: lines or TABs that are missing or misplaced, content that
// is well formed but not allowed, and an index that is no 64-bit number.
const Failure kBadFormat{FailureKind::JournalFormatInvalid};
const Failure kBadJournal{FailureKind::JournalInvalid};
const Failure kBadNumber{FailureKind::ManifestNumberInvalid};

std::string journal(const std::string& lines)
{
    return "AshgroveWarden-Transaction/1\n" + lines;
}

// A line is the op, the index and the path, parted by TABs and ended by a line feed. An empty plan
// still gives the header, and reading the bytes back must give the same actions in the same order.
TEST(WriteJournal, WritesTheHeaderAndOneLinePerActionInPlanOrder)
{
    UpdatePlan plan;
    EXPECT_EQ(writeJournal(plan), "AshgroveWarden-Transaction/1\n");

    plan.actions = {{kReplaceFile, 12, "AshgroveWarden/Content/Paks/Base.pak"},
                    {kAddFile, 0, "Engine/Binaries/Win64/new.dll"},
                    {kDeleteFile, 0, "Notices.txt"}};
    const std::string bytes = writeJournal(plan);
    EXPECT_EQ(bytes, journal("R\t12\tAshgroveWarden/Content/Paks/Base.pak\n"
                             "A\t0\tEngine/Binaries/Win64/new.dll\n"
                             "D\t0\tNotices.txt\n"));
    EXPECT_EQ(parseJournalContent(bytes), plan.actions);
}

TEST(ParseJournal, ReadsEveryFormOfTheFormat)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<PlanAction> actions;
    };
    // An index names a download, so only additions and replacements need one of their own.
    // Deletions may repeat an index or share it with an addition. 4095 is the highest index
    // accepted.
    const Case cases[] = {
        {"the header alone", journal(""), {}},
        {"two deletions share index 0",
         journal("D\t0\tengine/content/a\nD\t0\tengine/content/b\n"),
         {{kDeleteFile, 0, "engine/content/a"}, {kDeleteFile, 0, "engine/content/b"}}},
        {"leading zeros", journal("R\t007\tEngine/Content/A.bin\n"), {{kReplaceFile, 7, "Engine/Content/A.bin"}}},
        {"the highest index", journal("A\t4095\tnotices.txt\n"), {{kAddFile, 4095, "notices.txt"}}},
        {"a deletion may share an addition's index",
         journal("A\t3\tengine/content/a\nD\t3\tengine/content/b\n"),
         {{kAddFile, 3, "engine/content/a"}, {kDeleteFile, 3, "engine/content/b"}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseJournalContent(c.bytes), c.actions) << c.name;
    }
}

TEST(ParseJournal, RefusesEveryBrokenRuleWithItsMessage)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<Failure> failure;
    };
    // The expected failure also pins the order of the checks. "X" with index "x" breaks two rules
    // and must report the number, so the index is read before the op. Index 4096 is a readable
    // number out of range and gives kBadJournal, while one past 64 bits gives kBadNumber. After
    // the second TAB the whole rest is the path, so a third TAB is the path's fault.
    const Case cases[] = {
        {"no line feed at all", "AshgroveWarden-Transaction/1", kBadFormat},
        {"the header in lower case", "ashgrovewarden-transaction/1\n", kBadJournal},
        {"another header", "AshgroveWarden-Transaction/2\n", kBadJournal},
        {"a carriage return after the header", "AshgroveWarden-Transaction/1\r\n", kBadJournal},
        {"an empty line", journal("\n"), kBadFormat},
        {"a last line without its line feed", journal("A\t1\tnotices.txt"), kBadFormat},
        {"no TAB", journal("A 1 notices.txt\n"), kBadFormat},
        {"a TAB as the last character", journal("A\t\n"), kBadFormat},
        {"no second TAB", journal("A\t1\n"), kBadFormat},
        {"an empty index", journal("A\t\tnotices.txt\n"), kBadNumber},
        {"a signed index", journal("A\t+1\tnotices.txt\n"), kBadNumber},
        {"an index past 64 bits", journal("A\t18446744073709551616\tnotices.txt\n"), kBadNumber},
        {"an index checked before the op", journal("X\tx\tnotices.txt\n"), kBadNumber},
        {"an unknown op", journal("X\t1\tnotices.txt\n"), kBadJournal},
        {"a lower-case op", journal("a\t1\tnotices.txt\n"), kBadJournal},
        {"two letters", journal("AR\t1\tnotices.txt\n"), kBadJournal},
        {"an empty op", journal("\t1\tnotices.txt\n"), kBadJournal},
        {"index 4096", journal("A\t4096\tnotices.txt\n"), kBadJournal},
        {"an empty path", journal("A\t12\t\n"), Failure{FailureKind::PathInvalid}},
        {"a TAB in the path", journal("A\t12\tengine/content/a\tb\n"), Failure{FailureKind::PathInvalidOrReserved}},
        {"a path outside the game", journal("D\t0\treadme.txt\n"), Failure{FailureKind::PathOutsideInstall}},
        {"a reserved name", journal("D\t0\tengine/content/con.txt\n"), Failure{FailureKind::PathReservedName}},
        {"the same path twice, in another case", journal("A\t1\tEngine/Content/A\nD\t0\tengine/content/a\n"),
         kBadJournal},
        {"two additions with one index", journal("A\t1\tengine/content/a\nA\t1\tengine/content/b\n"), kBadJournal},
        {"an addition and a replacement with one index", journal("A\t1\tengine/content/a\nR\t1\tengine/content/b\n"),
         kBadJournal},
        {"a file where another needs a folder", journal("A\t1\tengine/content/a\nA\t2\tengine/content/a/b\n"),
         Failure{FailureKind::PathConflict}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(thrownFailure([&] { parseJournalContent(c.bytes); }), c.failure) << c.name;
    }
}

// Deletions may share index 0, so these lines stay valid in large numbers and the count is the
// only rule that the 8193rd can break.
TEST(ParseJournal, TakesAtMost8192Actions)
{
    std::string lines;
    for (int i = 0; i < 8192; ++i) {
        lines += "D\t0\tengine/content/f" + std::to_string(i) + "\n";
    }
    EXPECT_EQ(parseJournalContent(journal(lines)).size(), 8192u);
    lines += "D\t0\tengine/content/one-more\n";
    EXPECT_EQ(thrownFailure([&] { parseJournalContent(journal(lines)); }), kBadJournal);
}

TEST(ParseJournal, ReadsTheFileWithinItsSizeLimit)
{
    TempDir dir;
    const auto path = dir / L"active";
    // A missing file keeps the system's error code, 2, and is not reported as a damaged one.
    EXPECT_EQ(thrownFailure([&] { parseJournal(path.wstring()); }), (Failure{FailureKind::OpenFile, 2}));

    writeFile(path, "");
    EXPECT_EQ(thrownFailure([&] { parseJournal(path.wstring()); }), Failure{FailureKind::SmallFileDamaged});

    // Padding that parses would still be refused for its size alone.
    std::string oversized = journal("D\t0\tnotices.txt\n");
    // One byte more than 2 MiB. The padding is made of empty lines, which the parser would refuse
    // with kBadFormat, so SmallFileDamaged shows that the size is checked before the content.
    oversized.resize(2097153, '\n');
    writeFile(path, oversized);
    EXPECT_EQ(thrownFailure([&] { parseJournal(path.wstring()); }), Failure{FailureKind::SmallFileDamaged});

    writeFile(path, journal("R\t3\tNotices.txt\n"));
    EXPECT_EQ(parseJournal(path.wstring()), (std::vector<PlanAction>{{kReplaceFile, 3, "Notices.txt"}}));
}

}  // namespace
}  // namespace aw::update
