/*
 * Checks the updater's file operations against real files in temporary folders: path checking,
 * moving, deleting, durable state writes, held files and root normalization. The tests compare the
 * failure thrown, via thrownFailure, and then look at the disk, because a refused operation must
 * also leave existing files as they were. State files go to AshgroveWarden\.launcher-state under
 * the install root, first under a ".tmp" name and then by rename. The link cases need a fixture
 * folder prepared beforehand and named by an environment variable; the other tests build what they
 * need themselves.
 */
#include "update/core/file_operations.h"

#include "common/unique_resource.h"
#include "support/engine_test_helpers.h"
#include "support/file_event_watch.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "update/core/durable_steps.h"
#include "update/core/failure.h"
#include "update/core/state_directory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace aw::update {
namespace {

using aw::test::readFile;
using aw::test::TempDir;
using aw::test::writeFile;
using test::native;
using test::thrownFailure;

// A refusal says which part of the path was at fault: the base folder itself, or something met
// below it while following the relative path.
const Failure kUnsafeRoot{FailureKind::UnsafeGameFolder};
const Failure kUnsafeEntry{FailureKind::UnusableEntryInGameFolder};
const Failure kLinkedFile{FailureKind::HardLinkedFile};

// The folder the harness filled with links before this program started.
std::wstring linkFixture()
{
    // getenv returns null for an unset variable, so the fallback keeps a null pointer from
    // reaching hostPath.
    const char* unixPath = std::getenv("AW_LINK_FIXTURE");
    return aw::test::hostPath(unixPath != nullptr ? unixPath : "").wstring();
}

// Opens through toLongPath so that files deeper than the classic path limit can be read back. One
// ReadFile fetches at most 4096 bytes, so longer content would come back cut off. A failure
// returns a marker text instead of throwing, which then shows up as a mismatch in the caller's
// comparison.
std::string readLong(const std::wstring& path)
{
    aw::UniqueHandle file(
        ::CreateFileW(toLongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    std::string bytes(4096, '\0');
    DWORD read = 0;
    if (!file || !::ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)) {
        return "(unreadable)";
    }
    // Cuts the buffer to the bytes actually read; an empty file gives an empty string, not 4096
    // zero bytes.
    bytes.resize(read);
    return bytes;
}

// For a network path the two leading backslashes are replaced by the UNC prefix, not kept behind
// it. A path that already has either prefix comes back unchanged, so converting twice does no
// harm.
TEST(ToLongPath, PrefixesDriveAndNetworkPathsOnce)
{
    EXPECT_EQ(toLongPath(L"C:\\Games\\X"), L"\\\\?\\C:\\Games\\X");
    EXPECT_EQ(toLongPath(L"\\\\server\\share\\X"), L"\\\\?\\UNC\\server\\share\\X");
    EXPECT_EQ(toLongPath(L"\\\\?\\C:\\Games\\X"), L"\\\\?\\C:\\Games\\X");
    EXPECT_EQ(toLongPath(L"\\\\?\\UNC\\server\\share\\X"), L"\\\\?\\UNC\\server\\share\\X");
}

TEST(SafePath, RefusesLinksAndEntriesOfTheWrongKind)
{
    TempDir dir;
    writeFile(dir / L"file.txt", "x");
    std::filesystem::create_directories(dir / L"folder");
    const std::wstring links = linkFixture();
    ASSERT_NE(fileAttributes(links + L"\\tree\\mid") & FILE_ATTRIBUTE_REPARSE_POINT, 0u)
        << "the link fixture is missing";

    // The first three cases fail on the base: a link on the way, a missing folder, a file instead
    // of a folder. The other five have a usable base and fail on an entry below it, so they expect
    // the other failure.
    struct Case {
        std::wstring base;
        const wchar_t* relative;
        std::optional<Failure> expected;
    };
    const Case cases[] = {
        {links + L"\\base-link", L"sub\\file.txt", kUnsafeRoot},
        {native(dir) + L"\\missing", L"x", kUnsafeRoot},
        {native(dir) + L"\\file.txt", L"x", kUnsafeRoot},
        {links + L"\\tree", L"mid\\sub\\file.txt", kUnsafeEntry},  // a link in the middle
        {links + L"\\tree", L"mid\\fresh\\new.txt", kUnsafeEntry},
        {links + L"\\tree", L"mid", kUnsafeEntry},            // a linked folder where the file must be
        {native(dir), L"file.txt\\inner.txt", kUnsafeEntry},  // a file where a folder must be
        {native(dir), L"folder", kUnsafeEntry},               // a folder where the file must be
    };
    for (const auto& c : cases) {
        // Asking for creation must not soften a refusal. With create set, "mid\fresh\new.txt" is
        // the telling case: following the link would make "fresh" inside the linked folder, which
        // the check after the loop looks for.
        for (bool create : {false, true}) {
            EXPECT_EQ(thrownFailure([&] { safePath(c.base, c.relative, create); }), c.expected)
                << c.relative << " create=" << create;
        }
    }
    // Nothing was created through the link.
    EXPECT_EQ(fileAttributes(links + L"\\real\\fresh"), INVALID_FILE_ATTRIBUTES);
}

TEST(SafePath, CreatesOnlyTheFoldersOnTheWay)
{
    TempDir dir;
    const std::wstring base = native(dir);
    // The last component is taken as the file's name, so for a\b\c the folders a and a\b are made
    // while c stays absent.
    EXPECT_EQ(safePath(base, L"a\\b\\c", true), base + L"\\a\\b\\c");
    EXPECT_NE(fileAttributes(base + L"\\a\\b") & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(fileAttributes(base + L"\\a\\b\\c"), INVALID_FILE_ATTRIBUTES);

    // Manifest paths come with '/'; without creation nothing appears.
    EXPECT_EQ(installFilePath(base, "x/y/z.pak", false), base + L"\\x\\y\\z.pak");
    EXPECT_EQ(fileAttributes(base + L"\\x"), INVALID_FILE_ATTRIBUTES);
    // Once c exists as a regular file the same path is still accepted; a folder in that place
    // would be refused.
    writeFile(dir / L"a" / L"b" / L"c", "file");
    EXPECT_EQ(installFilePath(base, "a/b/c", true), base + L"\\a\\b\\c");
}

TEST(FileOperations, APathBeyond260CharactersIsWrittenMovedAndDeleted)
{
    TempDir dir;
    const std::wstring root = native(dir);
    std::wstring deep;
    // Each round adds 33 characters: 31 of fixed text, one digit and a backslash. Ten rounds give
    // 330, so any non-empty root pushes the total over the limit asserted below, while each single
    // name stays short enough for the file system.
    for (int i = 0; i < 10; ++i) {
        deep += L"folder-with-a-rather-long-name-" + std::to_wstring(i) + L"\\";
    }
    ASSERT_GT(root.size() + deep.size(), 330u);

    writeStateFile(root, deep + L"file.bin", "deep content");
    const std::wstring written = statePath(root, deep + L"file.bin", false);
    EXPECT_EQ(readLong(written), "deep content");

    // Creation is requested here because the move needs its destination folder to exist. The new
    // place lies outside the state folder, so the file crosses between two deep trees.
    const std::wstring moved = safePath(root, L"game\\" + deep + L"moved.bin", true);
    moveFile(written, moved, false);
    EXPECT_EQ(fileAttributes(written), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(readLong(moved), "deep content");

    deleteFileIfPresent(moved);
    EXPECT_EQ(fileAttributes(moved), INVALID_FILE_ATTRIBUTES);
    // Already gone, and gone with its folder: both count as deleted.
    deleteFileIfPresent(moved);
    // Windows reports a missing file and a missing folder with different error codes, so each
    // needs its own check.
    deleteFileIfPresent(root + L"\\no-such-folder\\file.bin");
}

TEST(MoveFileOperation, ReplacesOnlyWhenAsked)
{
    TempDir dir;
    writeFile(dir / L"new", "new");
    writeFile(dir / L"old", "old");
    const std::wstring source = native(dir) + L"\\new";
    const std::wstring target = native(dir) + L"\\old";

    // Code 183 is the Windows error for a target that already exists. After the refusal both files
    // must still hold their own content, since the source is needed for the second attempt.
    EXPECT_EQ(thrownFailure([&] { moveFile(source, target, false); }), (Failure{FailureKind::ReplaceGameFile, 183}));
    EXPECT_EQ(readFile(dir / L"old"), "old");
    EXPECT_EQ(readFile(dir / L"new"), "new");

    moveFile(source, target, true);
    EXPECT_EQ(readFile(dir / L"old"), "new");
    EXPECT_FALSE(std::filesystem::exists(dir / L"new"));
}

TEST(WriteStateFile, ReplacesTheWholeContentAndHidesTheStateDirectory)
{
    TempDir dir;
    const std::wstring root = native(dir);
    const auto state = dir / L"AshgroveWarden" / L".launcher-state";

    writeStateFile(root, L"installed.manifest", "first release");
    EXPECT_EQ(readFile(state / L"installed.manifest"), "first release");
    EXPECT_NE(fileAttributes(state.wstring()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    // Hiding applies to the inner folder alone; its parent stays visible to the player.
    EXPECT_EQ(fileAttributes((dir / L"AshgroveWarden").wstring()) & FILE_ATTRIBUTE_HIDDEN, 0u);

    // The second text is shorter on purpose. Writing its 6 characters over the 13 of "first
    // release" without truncating would leave "secondrelease".
    writeStateFile(root, L"installed.manifest", "second");
    EXPECT_EQ(readFile(state / L"installed.manifest"), "second");
    EXPECT_FALSE(std::filesystem::exists(state / L"installed.manifest.tmp"));

    writeStateFile(root, L"empty", "");
    EXPECT_EQ(readFile(state / L"empty"), "");
}

TEST(WriteStateFile, AFailureLeavesThePreviousContent)
{
    TempDir dir;
    const std::wstring root = native(dir);
    const auto state = dir / L"AshgroveWarden" / L".launcher-state";
    writeStateFile(root, L"active", "old journal");

    // The temporary cannot be made while someone holds a stale one.
    writeFile(state / L"active.tmp", "stale");
    {
        // Share mode 0 shuts out every other open, so the write stops at its temporary with a
        // sharing violation, code 32. The braces close the handle before the next stage, which
        // needs to get past this point.
        aw::UniqueHandle holder(::CreateFileW((state / L"active.tmp").wstring().c_str(), GENERIC_READ, 0, nullptr,
                                              OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(holder);
        EXPECT_EQ(thrownFailure([&] { writeStateFile(root, L"active", "new journal"); }),
                  (Failure{FailureKind::OpenFile, 32}));
    }
    EXPECT_EQ(readFile(state / L"active"), "old journal");

    // The final rename is refused while someone holds the target.
    {
        // Leaving out FILE_SHARE_DELETE is what blocks the rename over this file, while reading
        // and writing stay shared. The temporary is free again, so this attempt gets further than
        // the previous one and fails at the last step.
        aw::UniqueHandle holder(::CreateFileW((state / L"active").wstring().c_str(), GENERIC_READ,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(holder);
        const std::optional<Failure> moveFailure =
            thrownFailure([&] { writeStateFile(root, L"active", "new journal"); });
        ASSERT_TRUE(moveFailure);
        // Only the kind is compared; the Windows code for this refusal is left open.
        EXPECT_EQ(moveFailure->kind, FailureKind::ReplaceGameFile) << testing::PrintToString(moveFailure);
    }
    EXPECT_EQ(readFile(state / L"active"), "old journal");

    // A plain retry succeeds after both failures, so nothing left behind by them blocks later
    // writes.
    writeStateFile(root, L"active", "new journal");
    EXPECT_EQ(readFile(state / L"active"), "new journal");
}

TEST(CopyIntoStateDir, PlacesAFlushedCopy)
{
    TempDir dir;
    writeFile(dir / L"AshgroveWardenLauncher.exe", std::string(100000, 'L'));
    copyIntoStateDir(native(dir), native(dir) + L"\\AshgroveWardenLauncher.exe", L"launcher-backup.exe");
    const auto state = dir / L"AshgroveWarden" / L".launcher-state";
    EXPECT_EQ(readFile(state / L"launcher-backup.exe"), std::string(100000, 'L'));
    EXPECT_FALSE(std::filesystem::exists(state / L"launcher-backup.exe.tmp"));

    // A missing source is reported as a failure to prepare the copy, with the Windows
    // file-not-found code 2.
    const std::optional<Failure> missing =
        thrownFailure([&] { copyIntoStateDir(native(dir), native(dir) + L"\\absent.exe", L"launcher-worker.exe"); });
    EXPECT_EQ(missing, (Failure{FailureKind::PrepareLauncherCopy, 2}));
}

// The two writers of the state folder: a record written whole, and a copy
// (the launcher's backup), each as its name in the folder and the call.
struct StateFolderWriter {
    // Names the finished file inside the state folder; the tests add ".tmp" to it to get the
    // temporary's name.
    const wchar_t* name;
    // Takes the install root. The copying writer reads AshgroveWardenLauncher.exe from there, so a
    // test must create that file before calling it.
    std::function<void(const std::wstring& root)> write;
};

const std::vector<StateFolderWriter>& stateFolderWriters()
{
    // Static storage keeps the returned reference valid after the call.
    static const std::vector<StateFolderWriter> writers = {
        {L"installed.manifest", [](const std::wstring& root) { writeStateFile(root, L"installed.manifest", "new"); }},
        {L"launcher-backup.exe",
         [](const std::wstring& root) {
             copyIntoStateDir(root, root + L"\\AshgroveWardenLauncher.exe", L"launcher-backup.exe");
         }},
    };
    return writers;
}

// The two writers of the state folder flush their temporary before the
// written-through rename that makes it the record or the copy.
TEST(StateFolderWriters, FlushBeforeTheRenameThatMakesTheFileCount)
{
    for (const StateFolderWriter& c : stateFolderWriters()) {
        SCOPED_TRACE(std::filesystem::path(c.name).string());
        TempDir dir;
        writeFile(dir / L"AshgroveWardenLauncher.exe", std::string(100000, 'L'));
        aw::test::FileEventWatch watch;
        {
            // The inner scope limits the watching to the write itself and ends it before the
            // recorded events are examined.
            ScopedDurableStepWatcher inPlace(watch);
            c.write(native(dir));
        }
        EXPECT_EQ(watch.faults(), std::vector<std::string>{});
        ASSERT_EQ(watch.renamedTo().size(), 1u);
        // Compares file ids, not path text, so a different spelling of the same path does not
        // matter.
        EXPECT_EQ(aw::test::fileIdOf(watch.renamedTo().front()),
                  aw::test::fileIdOf(statePath(native(dir), c.name, false)));
    }
}

// A hard link planted at a temporary's name, its other name a file outside
// the install: the record or copy is refused before anything is written
// through the link, and the target is not made.
TEST(StateFileTemporary, WithAnotherNameIsRefusedAndThatFileLeftAlone)
{
    for (const StateFolderWriter& c : stateFolderWriters()) {
        SCOPED_TRACE(std::filesystem::path(c.name).string());
        TempDir elsewhere;
        TempDir dir;
        writeFile(elsewhere / L"precious.bin", "precious");
        writeFile(dir / L"AshgroveWardenLauncher.exe", std::string(100000, 'L'));
        // Creation is requested so that the state folder exists; CreateHardLinkW does not make
        // missing folders. Hard links also work only within one volume, so both temporary folders
        // must be on the same one.
        const std::wstring temporary = statePath(native(dir), std::wstring(c.name) + L".tmp", true);
        ASSERT_TRUE(::CreateHardLinkW(temporary.c_str(), (elsewhere / L"precious.bin").wstring().c_str(), nullptr));

        EXPECT_EQ(thrownFailure([&] { c.write(native(dir)); }), kLinkedFile);
        EXPECT_EQ(readFile(elsewhere / L"precious.bin"), "precious");
        EXPECT_EQ(fileAttributes(statePath(native(dir), c.name, false)), INVALID_FILE_ATTRIBUTES);
    }
}

// A held file can still be opened to be read, but nobody writes, renames or
// deletes it, and its rename moves the file held.
TEST(MoveHeldFile, MovesTheHeldFileWhichNobodyCanChangeMeanwhile)
{
    TempDir dir;
    writeFile(dir / L"held", "held");
    writeFile(dir / L"other", "other");
    writeFile(dir / L"target", "target");
    const std::wstring held = native(dir) + L"\\held";
    aw::UniqueHandle file = holdFile(held);
    ASSERT_TRUE(file);
    EXPECT_TRUE(aw::UniqueHandle(::CreateFileW(held.c_str(), GENERIC_READ,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                               OPEN_EXISTING, 0, nullptr)));
    // The sharing flags are as wide as in the read above and only the access differs, so the
    // refusal comes from the hold and not from this open's own flags.
    EXPECT_FALSE(aw::UniqueHandle(::CreateFileW(held.c_str(), GENERIC_WRITE,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, 0, nullptr)));
    EXPECT_FALSE(::MoveFileExW((native(dir) + L"\\other").c_str(), held.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(::DeleteFileW(held.c_str()));

    const std::wstring target = native(dir) + L"\\target";
    // A refused move leaves the handle usable: the next call passes the same one and succeeds.
    EXPECT_EQ(thrownFailure([&] { moveHeldFile(file.get(), target, false); }),
              (Failure{FailureKind::ReplaceGameFile, 183}));
    moveHeldFile(file.get(), target, true);
    // The handle follows the file to its new name, so it is released before the file is read back
    // and linked under that name.
    file.reset();
    EXPECT_EQ(readFile(dir / L"target"), "held");
    EXPECT_FALSE(std::filesystem::exists(dir / L"held"));
    // A missing file gives an empty handle, not an exception, unlike the hard-linked file below.
    EXPECT_FALSE(holdFile(held));

    // A second name, made while nobody held the file, is refused.
    ASSERT_TRUE(::CreateHardLinkW(held.c_str(), target.c_str(), nullptr));
    EXPECT_EQ(thrownFailure([&] { holdFile(held); }), kLinkedFile);
}

// Wine shows every dot-named folder as hidden, so the state directory's own
// name proves nothing about hiding; a plainly named folder does.
TEST(HideStateDir, AddsHiddenAndKeepsTheOtherAttributes)
{
    TempDir dir;
    std::filesystem::create_directories(dir / L"records");
    const std::wstring folder = native(dir) + L"\\records";
    // Two unrelated attributes are set so that overwriting them, instead of adding the hidden one,
    // would be noticed.
    ASSERT_TRUE(::SetFileAttributesW(folder.c_str(), FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE));
    const DWORD before = fileAttributes(folder);
    ASSERT_NE(before & FILE_ATTRIBUTE_SYSTEM, 0u);
    // INVALID_FILE_ATTRIBUTES has every bit set, so this also stops the test if the folder could
    // not be queried.
    ASSERT_EQ(before & FILE_ATTRIBUTE_HIDDEN, 0u);

    hideStateDir(folder);
    EXPECT_EQ(fileAttributes(folder), before | FILE_ATTRIBUTE_HIDDEN);
    // A repeated call must change nothing: the hidden attribute is added, not toggled.
    hideStateDir(folder);
    EXPECT_EQ(fileAttributes(folder), before | FILE_ATTRIBUTE_HIDDEN);

    // A missing folder is passed over without an exception and is not created.
    hideStateDir(native(dir) + L"\\missing");
    EXPECT_EQ(fileAttributes(native(dir) + L"\\missing"), INVALID_FILE_ATTRIBUTES);
}

// In the second case "." disappears, "Other/.." cancels out and the trailing slash goes, leaving
// C:\Games\Ashgrove. A drive root keeps its backslash, also when ".." leads to it, because a bare
// "C:" means the current folder on that drive.
TEST(NormalizeInstallRoot, MakesAbsoluteBackslashedAndTrimsTheSeparator)
{
    EXPECT_EQ(normalizeInstallRoot(L"C:\\Games\\Ashgrove\\"), L"C:\\Games\\Ashgrove");
    EXPECT_EQ(normalizeInstallRoot(L"C:/Games/./Other/../Ashgrove/"), L"C:\\Games\\Ashgrove");
    EXPECT_EQ(normalizeInstallRoot(L"C:\\"), L"C:\\");
    EXPECT_EQ(normalizeInstallRoot(L"C:\\Games\\.."), L"C:\\");
}

}  // namespace
}  // namespace aw::update
