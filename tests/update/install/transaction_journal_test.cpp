/*
 * Pins down the text format of the transaction journal, both in memory and read from a file. The
 * bytes from writeJournal go back through parseJournalContent and must give the same actions. Two
 * tables then list forms the parser accepts and rules it enforces, each broken rule with its exact
 * message. parseJournal adds the opening of the file and a size check that comes before the
 * content is parsed.
 */
#include "update/install/transaction_journal.h"

#include "support/engine_test_helpers.h"

#include <gtest/gtest.h>

namespace aw::update {
namespace {

using aw::test::TempDir;
using aw::test::writeFile;
using test::failureOf;

// The three messages mark different depths: kBadFormat when the text does not split into lines and
// fields, kBadNumber when the index is not a 64-bit number, kBadJournal when the header, op, index
// range or a combination of actions breaks a rule.
constexpr wchar_t kBadFormat[] = L"更新信息格式无效。";
constexpr wchar_t kBadJournal[] = L"更新恢复记录无效。";
constexpr wchar_t kBadNumber[] = L"更新信息中的版本或大小无效。";

// The caller supplies each line feed, so that a row can leave one out.
std::string journal(const std::string& lines)
{
    return "AshgroveWarden-Transaction/1\n" + lines;
}

TEST(WriteJournal, WritesTheHeaderAndOneLinePerActionInPlanOrder)
{
    UpdatePlan plan;
    EXPECT_EQ(writeJournal(plan), "AshgroveWarden-Transaction/1\n");

    // The lines keep the plan's order, unsorted by op or path, because recovery finds a backup by
    // its action's position.
    plan.actions = {{kReplaceFile, 12, "AshgroveWarden/Content/Paks/Base.pak"},
                    {kAddFile, 0, "Engine/Binaries/Win64/new.dll"},
                    {kDeleteFile, 0, "Notices.txt"}};
    const std::string bytes = writeJournal(plan);
    EXPECT_EQ(bytes, journal("R\t12\tAshgroveWarden/Content/Paks/Base.pak\n"
                             "A\t0\tEngine/Binaries/Win64/new.dll\n"
                             "D\t0\tNotices.txt\n"));
    // The comparison includes upper and lower case, so the parser must hand back paths as they
    // were written.
    EXPECT_EQ(parseJournalContent(bytes), plan.actions);
}

TEST(ParseJournal, ReadsEveryFormOfTheFormat)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<PlanAction> actions;
    };
    // An index names a staged file, which a deletion lacks. That is why two deletions can share 0,
    // and an addition and a deletion can share 3, while two additions with one index are refused
    // in the next test.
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
        const wchar_t* failure;
    };
    // Where a row has two flaws, its message shows which check comes first: `X` with index `x`
    // reports the number, not the op. 18446744073709551616 is 2 to the power of 64, one more than
    // 64 bits can hold, so it fails as a number; 4096 is a sound number out of range and fails as
    // a journal. The path rows keep op and index valid so that the path's own message appears.
    // Paths that differ only in case count as the same file.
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
        {"an empty path", journal("A\t12\t\n"), L"更新包含无效的文件路径。"},
        {"a TAB in the path", journal("A\t12\tengine/content/a\tb\n"), L"更新包含无效或保留的文件路径。"},
        {"a path outside the game", journal("D\t0\treadme.txt\n"), L"更新包含游戏安装范围以外的文件。"},
        {"a reserved name", journal("D\t0\tengine/content/con.txt\n"), L"更新包含 Windows 保留的文件名。"},
        {"the same path twice, in another case", journal("A\t1\tEngine/Content/A\nD\t0\tengine/content/a\n"),
         kBadJournal},
        {"two additions with one index", journal("A\t1\tengine/content/a\nA\t1\tengine/content/b\n"), kBadJournal},
        {"an addition and a replacement with one index", journal("A\t1\tengine/content/a\nR\t1\tengine/content/b\n"),
         kBadJournal},
        {"a file where another needs a folder", journal("A\t1\tengine/content/a\nA\t2\tengine/content/a/b\n"),
         L"更新包含冲突的文件路径。"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failureOf([&] { parseJournalContent(c.bytes); }), c.failure) << c.name;
    }
}

TEST(ParseJournal, TakesAtMost8192Actions)
{
    std::string lines;
    // Deletions can share index 0 and the names all differ, so the number of lines is the only
    // rule that one more can break. Additions could not reach this count, since their indexes must
    // differ and end at 4095.
    for (int i = 0; i < 8192; ++i) {
        lines += "D\t0\tengine/content/f" + std::to_string(i) + "\n";
    }
    EXPECT_EQ(parseJournalContent(journal(lines)).size(), 8192u);
    lines += "D\t0\tengine/content/one-more\n";
    EXPECT_EQ(failureOf([&] { parseJournalContent(journal(lines)); }), kBadJournal);
}

TEST(ParseJournal, ReadsTheFileWithinItsSizeLimit)
{
    TempDir dir;
    const auto path = dir / L"active";
    // The file has not been written yet; 2 is ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(failureOf([&] { parseJournal(path.wstring()); }), L"无法打开更新所需的文件（2）");

    // Refused for its size, not as text without a line feed, which would give kBadFormat.
    writeFile(path, "");
    EXPECT_EQ(failureOf([&] { parseJournal(path.wstring()); }), L"更新信息已损坏或超出预期大小。");

    // Padding that parses would still be refused for its size alone.
    std::string oversized = journal("D\t0\tnotices.txt\n");
    // One byte more than 2 MiB, which is 2 * 1024 * 1024 = 2097152. The added line feeds are empty
    // lines and would fail with kBadFormat, so the size message shows that the length is judged
    // first.
    oversized.resize(2097153, '\n');
    writeFile(path, oversized);
    EXPECT_EQ(failureOf([&] { parseJournal(path.wstring()); }), L"更新信息已损坏或超出预期大小。");

    writeFile(path, journal("R\t3\tNotices.txt\n"));
    EXPECT_EQ(parseJournal(path.wstring()), (std::vector<PlanAction>{{kReplaceFile, 3, "Notices.txt"}}));
}

}  // namespace
}  // namespace aw::update
