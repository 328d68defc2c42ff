// The record of verified files on real files: a file is trusted without
// being read only while nothing about it has changed, and a record that is
// damaged or not this install's is never trusted in part.
#include "update/manifest/verified_files.h"

#include "support/engine_test_helpers.h"
#include "support/file_seams.h"
#include "support/temp_dir.h"
#include "support/test_releases.h"
#include "update/core/durable_steps.h"
#include "update/install/update_plan.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <map>
#include <string>

namespace aw::update {
namespace {

using aw::test::FileReadCount;
using aw::test::FrozenIdentities;
using aw::test::readFile;
using aw::test::TempDir;
using aw::test::writeFile;
using test::native;
using test::stateDir;

const std::atomic<bool> kNotCancelled{false};

// Size and digest come from `content`. The same path is used for both fields, so callers pass it
// already in lower case with forward slashes.
ManifestFile entryOf(std::string_view content, const std::string& path)
{
    ManifestFile entry = aw::test::manifestEntry(content);
    entry.path = path;
    entry.normalizedPath = path;
    return entry;
}

// Dividing by 10000 turns the 100-nanosecond units of file times into the milliseconds Sleep
// expects. The extra 30 ms allow for the coarse system clock.
void waitOutRacyWindow()
{
    ::Sleep(static_cast<DWORD>(kRacyWindow / 10000) + 30);
}

FILETIME lastWriteOf(const std::filesystem::path& path)
{
    // Asks for the attributes only, so the file's data is not touched.
    aw::UniqueHandle file(::CreateFileW(path.wstring().c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    FILETIME written{};
    EXPECT_TRUE(::GetFileTime(file.get(), nullptr, nullptr, &written));
    return written;
}

void putLastWrite(const std::filesystem::path& path, const FILETIME& written)
{
    // The two null times below leave creation and last access as they are. The change time cannot
    // be set by this call, which is why putting back the last-write time does not hide an edit.
    aw::UniqueHandle file(::CreateFileW(path.wstring().c_str(), FILE_WRITE_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(::SetFileTime(file.get(), nullptr, nullptr, &written));
}

// Writes `byte` at `offset` in place, leaving the size as it was.
void overwriteByte(const std::filesystem::path& path, std::uint64_t offset, char byte)
{
    // OPEN_EXISTING keeps the file's ID and its other bytes; recreating the file would test a
    // different kind of change.
    aw::UniqueHandle file(
        ::CreateFileW(path.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file);
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(offset);
    ASSERT_TRUE(::SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN));
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(file.get(), &byte, 1, &written, nullptr));
}

// Each test gets its own install folder with one game file. Jobs pass results to one another
// through the record on disk alone: what a VerifiedFiles object learned is lost unless save() is
// called before nextJob() loads the next one.
class VerifiedFilesTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(stateDir(install.path())); }

    std::filesystem::path gameFile() const { return install / L"AshgroveWarden\\Content\\Paks\\base.pak"; }

    // A fresh load of what the last job saved, as the next job sees it.
    VerifiedFiles nextJob(VerifiedRecordUse use = VerifiedRecordUse::Read) const
    {
        return VerifiedFiles(native(install), use);
    }

    bool matches(VerifiedFiles& verified, const ManifestFile& entry) const
    {
        return verified.fileMatches(gameFile().wstring(), VerifiedPlace::GameFile, entry, kNotCancelled);
    }

    // The file is written, left alone past the racy window, then hashed and
    // recorded by one job.
    void writeAndRecord(const std::string& content) const
    {
        writeFile(gameFile(), content);
        // Without this wait the entry would be too fresh to be trusted, and the next job would
        // read the file again.
        waitOutRacyWindow();
        VerifiedFiles verified = nextJob();
        ASSERT_TRUE(matches(verified, entryOf(content, kPath)));
        verified.save();
    }

    std::filesystem::path record() const { return stateDir(install.path()) / kVerifiedFilesRecord; }

    static constexpr char kPath[] = "ashgrovewarden/content/paks/base.pak";
    // 4096 + 4 = 4100 bytes, so the offsets 7 and 100 that the tests change lie inside the file.
    static inline const std::string kContent = std::string(4096, 'b') + "tail";
    TempDir install;
};

TEST_F(VerifiedFilesTest, AnUnchangedFileIsJudgedWithoutBeingRead)
{
    writeAndRecord(kContent);
    // Counts the bytes read while files are judged. Loading the record does not add to it, as the
    // count of 0 after nextJob() shows.
    FileReadCount reads;
    ScopedDurableStepWatcher watch(reads);
    VerifiedFiles verified = nextJob();
    EXPECT_TRUE(matches(verified, entryOf(kContent, kPath)));
    // Another release's file of the same size: the recorded digest says no.
    std::string other = kContent;
    // The size stays at 4100, so the size check cannot decide and the answer must come from the
    // recorded digest.
    other[7] = 'X';
    EXPECT_FALSE(matches(verified, entryOf(other, kPath)));
    EXPECT_EQ(reads.bytesRead(), 0u);

    // The same file under another release path, or as a staged download,
    // is not vouched for.
    ManifestFile elsewhere = entryOf(kContent, "ashgrovewarden/content/paks/other.pak");
    // The answer is still yes, but it costs a full read: an entry holds for one release path in
    // one place. The count goes to 4100 here and to 8200 after the staged check.
    EXPECT_TRUE(verified.fileMatches(gameFile().wstring(), VerifiedPlace::GameFile, elsewhere, kNotCancelled));
    EXPECT_EQ(reads.bytesRead(), kContent.size());
    EXPECT_TRUE(verified.fileMatches(gameFile().wstring(), VerifiedPlace::StagedDownload, entryOf(kContent, kPath),
                                     kNotCancelled));
    EXPECT_EQ(reads.bytesRead(), 2 * kContent.size());
}

TEST_F(VerifiedFilesTest, EveryChangeTheIdentityShowsIsFound)
{
    struct Row {
        const char* name;
        std::function<void(const std::filesystem::path&)> change;
        bool freezeIdentities = false;  // times that miss the change, as in one clock tick
        bool recordRightAfterWriting = false;
    };
    // Each row defeats some of the signs of a change. In the first the size and last-write time
    // agree again, but the file's change time and journal position have moved on. In the second
    // the file ID differs. In the third the whole identity is frozen, so only the rule that a
    // freshly written file is not trusted leads to a new read.
    const Row rows[] = {
        {"one byte changed in place, size and last-write time put back",
         [](const std::filesystem::path& game) {
             const FILETIME written = lastWriteOf(game);
             overwriteByte(game, 100, 'Z');
             putLastWrite(game, written);
         }},
        {"replaced by another file of the same size and times",
         [](const std::filesystem::path& game) {
             const FILETIME written = lastWriteOf(game);
             std::string other = kContent;
             other[100] = 'Z';
             const std::filesystem::path replacement = game.wstring() + L".new";
             // The replacement is written beside the game file and then moved over it, so the path
             // ends up with another file's ID.
             writeFile(replacement, other);
             putLastWrite(replacement, written);
             ASSERT_TRUE(
                 ::MoveFileExW(replacement.wstring().c_str(), game.wstring().c_str(), MOVEFILE_REPLACE_EXISTING));
         }},
        {"changed in the same clock tick it was recorded in",
         [](const std::filesystem::path& game) { overwriteByte(game, 100, 'Z'); }, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Drops the record of the row before, so that each row starts from its own.
        std::filesystem::remove(record());
        FrozenIdentities frozen;
        // Optional because one row alone needs it. It is declared after `frozen`, which it refers
        // to, and is therefore destroyed first. It must be in place before the file is recorded,
        // so that both jobs see the same identity.
        std::optional<ScopedFileIdentityWatcher> watch;
        if (row.freezeIdentities) {
            watch.emplace(frozen);
        }
        if (row.recordRightAfterWriting) {
            writeFile(gameFile(), kContent);
            VerifiedFiles verified = nextJob();
            ASSERT_TRUE(matches(verified, entryOf(kContent, kPath)));
            verified.save();
        } else {
            writeAndRecord(kContent);
        }
        row.change(gameFile());

        std::string changed = kContent;
        changed[100] = 'Z';
        VerifiedFiles verified = nextJob();
        // Refusing the old content is not enough: accepting the new content as well shows that the
        // file was really hashed again.
        EXPECT_FALSE(matches(verified, entryOf(kContent, kPath)));
        EXPECT_TRUE(matches(verified, entryOf(changed, kPath)));
    }
}

TEST_F(VerifiedFilesTest, ADamagedOrForeignRecordIsIgnoredAndRebuilt)
{
    writeAndRecord(kContent);
    const std::string good = readFile(record());
    ASSERT_GT(good.size(), 100u);

    TempDir otherInstall;
    std::filesystem::create_directories(stateDir(otherInstall.path()));
    // A well-formed record whose entries describe this very file, so the install identity is the
    // one thing that can rule it out.
    const std::string otherRecord = [&] {
        // This install's very entries, under another install's name.
        const std::optional<std::vector<VerifiedEntry>> entries =
            decodeVerifiedRecord(good, IdentityVolume(native(install)).rootIdentity());
        EXPECT_TRUE(entries);
        // value_or keeps a failed check above from dereferencing an empty optional.
        return encodeVerifiedRecord(IdentityVolume(native(otherInstall)).rootIdentity(),
                                    entries.value_or(std::vector<VerifiedEntry>{}));
    }();

    struct Row {
        const char* name;
        std::string bytes;
    };
    std::string flipped = good;
    flipped[good.size() / 2] = static_cast<char>(flipped[good.size() / 2] ^ 0x10);
    std::string overLarge = good;
    // A good record padded to one byte over the limit; its beginning is intact, yet nothing of it
    // may be used.
    overLarge.resize(kMaxVerifiedRecordBytes + 1, '\0');
    const Row rows[] = {
        {"cut short", good.substr(0, good.size() - 9)},
        {"one bit flipped", flipped},
        {"another install's", otherRecord},
        {"over-large", overLarge},
        {"empty", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeFile(record(), row.bytes);
        FileReadCount reads;
        ScopedDurableStepWatcher watch(reads);
        VerifiedFiles verified = nextJob();
        EXPECT_TRUE(matches(verified, entryOf(kContent, kPath)));
        // Exactly one full read of the file: no entry of the bad record was used, and the file was
        // not read twice.
        EXPECT_EQ(reads.bytesRead(), kContent.size()) << "trusted without reading";
        verified.save();
        // The game file is untouched, so the rebuilt record must equal the first byte for byte.
        // This holds only as long as the record contains nothing that depends on when it was
        // saved.
        EXPECT_EQ(readFile(record()), good) << "rebuilt";
    }
}

TEST_F(VerifiedFilesTest, VerifyingEveryFileReadsWhatTheRecordCannotSeeAndRebuildsIt)
{
    // With identities frozen, the overwrite below leaves no trace in them. The file was recorded
    // after the racy window, so that rule does not help here either.
    FrozenIdentities frozen;
    ScopedFileIdentityWatcher watch(frozen);
    writeAndRecord(kContent);
    overwriteByte(gameFile(), 100, 'Z');
    std::string changed = kContent;
    changed[100] = 'Z';

    // Accepting the old content is the expected answer here: it marks the limit of what a record
    // can tell, and the reason for a job that ignores it.
    VerifiedFiles trusting = nextJob();
    EXPECT_TRUE(matches(trusting, entryOf(kContent, kPath))) << "what the record alone cannot tell";

    // Ignoring the record means that nothing is trusted at the start, but the job still records
    // what it finds. Though the check fails, the digest actually read is saved, and so the next
    // job accepts the changed content.
    VerifiedFiles verifying = nextJob(VerifiedRecordUse::Ignore);
    EXPECT_FALSE(matches(verifying, entryOf(kContent, kPath)));
    verifying.save();
    VerifiedFiles after = nextJob();
    EXPECT_TRUE(matches(after, entryOf(changed, kPath))) << "the record now holds what the file holds";
}

TEST_F(VerifiedFilesTest, ThePlanKeepsEntriesOnlyForPathsOfTheReleasesItCompares)
{
    const std::string kept = "ashgrovewarden/content/paks/base.pak";
    writeAndRecord(kContent);
    writeFile(install / L"AshgroveWarden\\Content\\Paks\\dropped.pak", "dropped");
    // The second file needs its own wait, as it was written after the first one was recorded.
    waitOutRacyWindow();
    VerifiedFiles first = nextJob();
    ASSERT_TRUE(first.fileMatches((install / L"AshgroveWarden\\Content\\Paks\\dropped.pak").wstring(),
                                  VerifiedPlace::GameFile,
                                  entryOf("dropped", "ashgrovewarden/content/paks/dropped.pak"), kNotCancelled));
    first.save();

    ReleaseManifest latest;
    latest.releaseNumber = 5;
    ManifestFile file = entryOf(kContent, kept);
    // The release spells the path in mixed case while normalizedPath stays in lower case; the
    // entry checked at the end carries the normalized form.
    file.path = "AshgroveWarden/Content/Paks/base.pak";
    latest.files.push_back(file);
    VerifiedFiles planning = nextJob();
    // The file on disk already matches the release, so the plan has nothing to do. Building it
    // still narrows the record to the release's paths.
    EXPECT_TRUE(buildUpdatePlan(native(install), latest, std::nullopt, kNotCancelled, &planning).actions.empty());
    planning.save();

    const auto entries = decodeVerifiedRecord(readFile(record()), IdentityVolume(native(install)).rootIdentity());
    ASSERT_TRUE(entries);
    // `dropped.pak` is still on disk and was recorded, but the release does not list it, so its
    // entry is gone after the save.
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ(entries->front().path, kept);
}

TEST(VerifiedRecord, RoundTripsAndRefusesDuplicatesAndForeignPaths)
{
    InstallIdentity install{};
    install[3] = 7;
    VerifiedEntry game;
    game.path = "ashgrovewarden/a.pak";
    game.identity.volumeSerial = 0x43000000;
    game.identity.fileId[0] = 9;
    game.identity.size = 4;
    // The two times differ by one, so swapping them on the way through the record would show. The
    // negative `usn` checks that the sign survives.
    game.identity.lastWriteTime = 134417896276837205;
    game.identity.changeTime = 134417896276837206;
    game.identity.journalId = 77;
    game.identity.usn = -1;
    game.sha256[31] = 1;
    // Same path and identity in another place. This is no duplicate, because path and place
    // together name an entry.
    VerifiedEntry staged = game;
    staged.place = VerifiedPlace::StagedDownload;
    const std::vector<VerifiedEntry> entries{game, staged};
    EXPECT_EQ(decodeVerifiedRecord(encodeVerifiedRecord(install, entries), install), entries);
    // A record without entries is valid and gives an empty list, which is not the same as the
    // missing value returned for a refused record.
    EXPECT_EQ(decodeVerifiedRecord(encodeVerifiedRecord(install, {}), install), std::vector<VerifiedEntry>{});

    VerifiedEntry upper = game;
    upper.path = "AshgroveWarden/a.pak";
    VerifiedEntry backslash = game;
    backslash.path = "ashgrovewarden\\a.pak";
    // The encoder writes these entries as they are, and it is the decoder that refuses them: the
    // same path and place twice, a capital letter, and a backslash.
    for (const auto& bad : {std::vector<VerifiedEntry>{game, game}, std::vector<VerifiedEntry>{upper},
                            std::vector<VerifiedEntry>{backslash}}) {
        EXPECT_FALSE(decodeVerifiedRecord(encodeVerifiedRecord(install, bad), install));
    }
}

}  // namespace
}  // namespace aw::update
