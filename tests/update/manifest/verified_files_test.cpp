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

// Passed to the hashing calls and never set, so a false result in these tests means the content
// differs, not that the check was cancelled.
const std::atomic<bool> kNotCancelled{false};

// Puts the same text in both path fields, so callers pass a path that is already in normalized
// form: lower case with forward slashes. The plan test sets `path` back to mixed case afterwards
// to have the two differ.
ManifestFile entryOf(std::string_view content, const std::string& path)
{
    ManifestFile entry = aw::test::manifestEntry(content);
    entry.path = path;
    entry.normalizedPath = path;
    return entry;
}

// kRacyWindow counts 100 ns units, so dividing by 10000 gives milliseconds. The extra 30 ms covers
// the remainder the division drops and a coarse clock. A file hashed sooner than this after its
// last write is not vouched for later, so tests that want a trusted entry wait here first.
void waitOutRacyWindow()
{
    ::Sleep(static_cast<DWORD>(kRacyWindow / 10000) + 30);
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. If the open failed,
// GetFileTime fails on the bad handle, the test is marked failed and a zero time is returned.
FILETIME lastWriteOf(const std::filesystem::path& path)
{
    aw::UniqueHandle file(::CreateFileW(path.wstring().c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    FILETIME written{};
    EXPECT_TRUE(::GetFileTime(file.get(), nullptr, nullptr, &written));
    return written;
}

// Only the last-write time is set; the null arguments leave the creation and access times alone.
// The change time is not put back either, and that is what can still give an in-place edit away.
void putLastWrite(const std::filesystem::path& path, const FILETIME& written)
{
    aw::UniqueHandle file(::CreateFileW(path.wstring().c_str(), FILE_WRITE_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(::SetFileTime(file.get(), nullptr, nullptr, &written));
}

// Writes `byte` at `offset` in place, leaving the size as it was.
void overwriteByte(const std::filesystem::path& path, std::uint64_t offset, char byte)
{
    aw::UniqueHandle file(
        ::CreateFileW(path.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    // An ASSERT in a helper returns from the helper only. The calling test goes on, though it is
    // already marked as failed.
    ASSERT_TRUE(file);
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(offset);
    ASSERT_TRUE(::SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN));
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(file.get(), &byte, 1, &written, nullptr));
}

// A record of one entry as the first version wrote it: no verification time
// after the digest, and the version and check value to match.
std::string versionOneOf(const std::string& record)
{
    // The last 16 bytes are the 8-byte verification time of the final entry and the 8-byte check
    // value. With one entry, cutting them leaves everything up to the digest; with two or more,
    // the earlier entries would still hold their times.
    std::string old = record.substr(0, record.size() - 16);
    // The version byte must change before the check value is computed, as the check covers it.
    // Otherwise the record would be refused as damaged and the old version would not be tested.
    old[4] = 1;
    std::uint64_t check = 14695981039346656037ull;
    for (const char c : old) {
        // FNV-1a over each byte before the check value. Without the cast, a byte of 0x80 or more
        // would be sign-extended where char is signed and would disturb the upper bits of the
        // hash.
        check = (check ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    // Appended lowest byte first: a check of 0x0102 is stored as 02 01 followed by six zero bytes.
    for (int i = 0; i < 8; ++i) {
        old.push_back(static_cast<char>((check >> (8 * i)) & 0xFF));
    }
    return old;
}

// Gives each test an install of its own and plays launcher jobs against it. A job is one
// VerifiedFiles object: it loads the record, answers matches(), and passes on what it learned only
// if save() is called. Jobs share nothing but the record file and the game file on disk, so a test
// can change either one between two jobs and see what the next job believes.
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
        // The entry's path and the place select the recorded entry, while the first argument is
        // the file that is looked at. Tests that need another path or place call fileMatches
        // directly.
        return verified.fileMatches(gameFile().wstring(), VerifiedPlace::GameFile, entry, kNotCancelled);
    }

    // The file is written, left alone past the racy window, then hashed and
    // recorded by one job.
    void writeAndRecord(const std::string& content) const
    {
        writeFile(gameFile(), content);
        // The wait has to stand between the write and the hash. Recorded straight after the write,
        // the entry would not be trusted by the next job, and each test expecting zero bytes read
        // would fail.
        waitOutRacyWindow();
        VerifiedFiles verified = nextJob();
        ASSERT_TRUE(matches(verified, entryOf(content, kPath)));
        verified.save();
    }

    std::filesystem::path record() const { return stateDir(install.path()) / kVerifiedFilesRecord; }

    // The normalized spelling of gameFile(), relative to the install root. The record refuses
    // paths with capitals or backslashes when it is decoded.
    static constexpr char kPath[] = "ashgrovewarden/content/paks/base.pak";
    // 4096 + 4 = 4100 bytes, so the offsets 7 and 100 that tests change lie well inside, and one
    // full hash counts as 4100 bytes read.
    static inline const std::string kContent = std::string(4096, 'b') + "tail";
    TempDir install;
};

// A vouched-for file is judged by comparing the recorded digest with the wanted one, so both a yes
// and a no cost no read. The entry holds for one place and one path only; asking under another
// hashes the file again.
TEST_F(VerifiedFilesTest, AnUnchangedFileIsJudgedWithoutBeingRead)
{
    writeAndRecord(kContent);
    FileReadCount reads;
    ScopedDurableStepWatcher watch(reads);
    VerifiedFiles verified = nextJob();
    EXPECT_TRUE(matches(verified, entryOf(kContent, kPath)));
    // Another release's file of the same size: the recorded digest says no.
    std::string other = kContent;
    other[7] = 'X';
    EXPECT_FALSE(matches(verified, entryOf(other, kPath)));
    // The count covers both calls above. It is in place before the job loads its record, so
    // loading the record does not add to it.
    EXPECT_EQ(reads.bytesRead(), 0u);

    // The same file under another release path, or as a staged download,
    // is not vouched for.
    ManifestFile elsewhere = entryOf(kContent, "ashgrovewarden/content/paks/other.pak");
    EXPECT_TRUE(verified.fileMatches(gameFile().wstring(), VerifiedPlace::GameFile, elsewhere, kNotCancelled));
    EXPECT_EQ(reads.bytesRead(), kContent.size());
    EXPECT_TRUE(verified.fileMatches(gameFile().wstring(), VerifiedPlace::StagedDownload, entryOf(kContent, kPath),
                                     kNotCancelled));
    // The counter is never reset: 4100 bytes for the other path plus 4100 for the staged place
    // makes 8200.
    EXPECT_EQ(reads.bytesRead(), 2 * kContent.size());
}

// Each row records kContent, changes byte 100 and then asks a new job. The first row is given away
// by its change time and the second by the replacement's own file id. In the third the identity
// shows nothing, so only the refusal to trust a check made too soon after a write can find the
// change.
TEST_F(VerifiedFilesTest, EveryChangeTheIdentityShowsIsFound)
{
    struct Row {
        const char* name;
        std::function<void(const std::filesystem::path&)> change;
        bool freezeIdentities = false;  // times that miss the change, as in one clock tick
        bool recordRightAfterWriting = false;
    };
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
        // Drops the previous row's entry so that each row starts without a record. Removing a file
        // that does not exist is no error here.
        std::filesystem::remove(record());
        FrozenIdentities frozen;
        // Optional because only a row that asks for it freezes identities; the others need the
        // real ones. `frozen` is declared first and so outlives the watcher that uses it.
        std::optional<ScopedFileIdentityWatcher> watch;
        if (row.freezeIdentities) {
            watch.emplace(frozen);
        }
        // No wait on purpose: the entry is made within the racy window, which is the case this row
        // tests.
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
        EXPECT_FALSE(matches(verified, entryOf(kContent, kPath)));
        // The second question shows that the job hashed the bytes now on disk, rather than
        // refusing everything.
        EXPECT_TRUE(matches(verified, entryOf(changed, kPath)));
    }
}

// Each bad record must be dropped whole: the job hashes the file as if no record existed, and its
// save() must write entries equal to the good ones except for the time of verification.
TEST_F(VerifiedFilesTest, ADamagedOrForeignRecordIsIgnoredAndRebuilt)
{
    writeAndRecord(kContent);
    const std::string good = readFile(record());
    // Also keeps the cuts below in range: the rows drop 9 and 16 bytes from the end.
    ASSERT_GT(good.size(), 100u);

    TempDir otherInstall;
    std::filesystem::create_directories(stateDir(otherInstall.path()));
    const std::string otherRecord = [&] {
        // This install's very entries, under another install's name.
        const std::optional<std::vector<VerifiedEntry>> entries =
            decodeVerifiedRecord(good, IdentityVolume(native(install)).rootIdentity());
        EXPECT_TRUE(entries);
        // Encoding afresh gives the record a valid check value, so the install identity is the
        // only thing wrong with it. value_or keeps a failed decode from being dereferenced, as
        // EXPECT does not stop the lambda.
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
    // One byte over the limit. The good record still stands at the front, so a reader that only
    // looked at the start could be taken in.
    overLarge.resize(kMaxVerifiedRecordBytes + 1, '\0');
    const Row rows[] = {
        {"cut short", good.substr(0, good.size() - 9)},
        {"one bit flipped", flipped},
        {"another install's", otherRecord},
        {"over-large", overLarge},
        {"empty", ""},
        {"written by a launcher that kept no verification times", versionOneOf(good)},
    };
    const InstallIdentity owner = IdentityVolume(native(install)).rootIdentity();
    const std::optional<std::vector<VerifiedEntry>> goodEntries = decodeVerifiedRecord(good, owner);
    ASSERT_TRUE(goodEntries);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeFile(record(), row.bytes);
        FileReadCount reads;
        ScopedDurableStepWatcher watch(reads);
        VerifiedFiles verified = nextJob();
        EXPECT_TRUE(matches(verified, entryOf(kContent, kPath)));
        EXPECT_EQ(reads.bytesRead(), kContent.size()) << "trusted without reading";
        verified.save();
        // The same entries, verified again just now.
        std::optional<std::vector<VerifiedEntry>> rebuilt = decodeVerifiedRecord(readFile(record()), owner);
        ASSERT_TRUE(rebuilt) << "rebuilt";
        ASSERT_EQ(rebuilt->size(), goodEntries->size());
        for (std::size_t i = 0; i < rebuilt->size(); ++i) {
            // The rebuilt entry comes from a new hash, so its time must be later. The old time is
            // then copied in, so that the comparison after the loop covers all the other fields.
            EXPECT_GT((*rebuilt)[i].verifiedAt, (*goodEntries)[i].verifiedAt);
            (*rebuilt)[i].verifiedAt = (*goodEntries)[i].verifiedAt;
        }
        EXPECT_EQ(*rebuilt, *goodEntries);
    }
}

// With frozen identities an edit is invisible to the record, which sets the two modes apart: Read
// repeats the old answer, while Ignore hashes the file and replaces the entry.
TEST_F(VerifiedFilesTest, VerifyingEveryFileReadsWhatTheRecordCannotSeeAndRebuildsIt)
{
    FrozenIdentities frozen;
    // In place before the file is recorded, so that the identity is the same when recording and in
    // all three later jobs.
    ScopedFileIdentityWatcher watch(frozen);
    writeAndRecord(kContent);
    overwriteByte(gameFile(), 100, 'Z');
    std::string changed = kContent;
    changed[100] = 'Z';

    VerifiedFiles trusting = nextJob();
    EXPECT_TRUE(matches(trusting, entryOf(kContent, kPath))) << "what the record alone cannot tell";

    VerifiedFiles verifying = nextJob(VerifiedRecordUse::Ignore);
    EXPECT_FALSE(matches(verifying, entryOf(kContent, kPath)));
    verifying.save();
    VerifiedFiles after = nextJob();
    // Had the old entry survived, its identity would still match and its old digest would make
    // this false.
    EXPECT_TRUE(matches(after, entryOf(changed, kPath))) << "the record now holds what the file holds";
}

// A volume as Windows reports it after a program changed a file and put its
// times back: SetFileInformationByHandle(FileBasicInfo) sets the change time
// on NTFS, while under Wine it is the Unix ctime, which the call leaves
// moving; the change time the program set is reported here. With `journal`,
// the volume also keeps a change journal whose USN for the file is `usn`.
class TimesPutBack final : public FileIdentityWatcher {
public:
    // Runs on each identity read and overwrites only the fields a test has asked for; the rest
    // stay as the real volume gave them. The journal id is constant, so a moved USN is the only
    // journal difference between two reads.
    void identityRead(HANDLE, FileIdentity& identity) override
    {
        if (journal) {
            identity.journalId = 0x5a;
            identity.usn = usn;
        }
        if (changeTimeSet) {
            identity.changeTime = *changeTimeSet;
        }
    }

    bool journal = false;
    std::int64_t usn = 100;
    // Empty until a test sets it, so the entry is recorded with the real change time; from then on
    // every read reports the value set here.
    std::optional<std::int64_t> changeTimeSet;
};

// Reads the attributes this way because GetFileTime does not return the change time.
FILE_BASIC_INFO basicInfoOf(const std::filesystem::path& path)
{
    aw::UniqueHandle file(::CreateFileW(path.wstring().c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    FILE_BASIC_INFO times{};
    EXPECT_TRUE(::GetFileInformationByHandleEx(file.get(), FileBasicInfo, &times, sizeof times));
    return times;
}

// What a trainer or a mod tool can do: a byte changed in place, then both
// times put back through a handle that may only write attributes.
void changeAndPutTimesBack(const std::filesystem::path& path)
{
    // Must be taken before the byte is written, as the write moves both times.
    const FILE_BASIC_INFO before = basicInfoOf(path);
    overwriteByte(path, 100, 'Z');
    aw::UniqueHandle file(::CreateFileW(path.wstring().c_str(), FILE_WRITE_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file);
    // The creation and access times and the attributes stay zero, which tells Windows to leave
    // them unchanged.
    FILE_BASIC_INFO put{};
    put.LastWriteTime = before.LastWriteTime;
    put.ChangeTime = before.ChangeTime;
    ASSERT_TRUE(::SetFileInformationByHandle(file.get(), FileBasicInfo, &put, sizeof put));
    file.reset();
    EXPECT_EQ(basicInfoOf(path).LastWriteTime.QuadPart, before.LastWriteTime.QuadPart);
}

// With no USN to go by, an entry is believed on its times alone until the trust period ends. With
// a USN, a moved number ends the trust at once and an unmoved one keeps it without limit.
TEST_F(VerifiedFilesTest, TimesPutBackAreTrustedForTheTrustPeriodOnlyUnlessAUsnShowsTheChange)
{
    struct Row {
        const char* name;
        bool journal;
        bool change;
        bool pastTrustPeriod;
        bool trusted;
    };
    const Row rows[] = {
        {"no journal, times put back, within the trust period: knowingly trusted", false, true, false, true},
        {"no journal, times put back, past the trust period: hashed, the change found", false, true, true, false},
        {"a USN read, times put back: the USN moved", true, true, false, false},
        {"a USN read, unchanged, past the trust period: still trusted", true, false, true, true},
    };
    std::string changed = kContent;
    changed[100] = 'Z';
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(record());
        TimesPutBack volume;
        volume.journal = row.journal;
        ScopedFileIdentityWatcher watch(volume);
        writeAndRecord(kContent);
        if (row.change) {
            // Read before the change, so the volume goes on reporting the change time that is in
            // the record.
            volume.changeTimeSet = basicInfoOf(gameFile()).ChangeTime.QuadPart;
            changeAndPutTimesBack(gameFile());
            // Goes from 100 to 101. In rows without a journal the number is never copied into an
            // identity, so this has no effect there.
            ++volume.usn;
        }
        if (row.pastTrustPeriod) {
            // The record as a job wrote it a week and a second ago.
            const InstallIdentity owner = IdentityVolume(native(install)).rootIdentity();
            std::optional<std::vector<VerifiedEntry>> entries = decodeVerifiedRecord(readFile(record()), owner);
            ASSERT_TRUE(entries);
            for (VerifiedEntry& entry : *entries) {
                // Times count 100 ns units, so 10000000 is the extra second. The entry is moved
                // back in time since the test cannot wait out the period, and encoding it again
                // gives the aged record a valid check value.
                entry.verifiedAt -= kTrustWithoutJournal + 10000000;
            }
            writeFile(record(), encodeVerifiedRecord(owner, *entries));
        }

        FileReadCount reads;
        ScopedDurableStepWatcher count(reads);
        VerifiedFiles verified = nextJob();
        const std::string& onDisk = row.change ? changed : kContent;
        if (row.trusted) {
            EXPECT_TRUE(matches(verified, entryOf(kContent, kPath)));
            EXPECT_EQ(reads.bytesRead(), 0u);
        } else {
            EXPECT_EQ(matches(verified, entryOf(kContent, kPath)), !row.change);
            EXPECT_EQ(reads.bytesRead(), kContent.size());
            EXPECT_TRUE(matches(verified, entryOf(onDisk, kPath))) << "recorded as it is now";
            // Still 4100 bytes: the first question hashed the file and kept its new digest, so the
            // second is answered from that entry within the same job, before any save().
            EXPECT_EQ(reads.bytesRead(), kContent.size());
        }
    }
}

// The record first holds two entries. Planning against a release that lists only base.pak must
// remove the other, although dropped.pak is still on disk, or entries for files of past releases
// would pile up.
TEST_F(VerifiedFilesTest, ThePlanKeepsEntriesOnlyForPathsOfTheReleasesItCompares)
{
    const std::string kept = "ashgrovewarden/content/paks/base.pak";
    writeAndRecord(kContent);
    writeFile(install / L"AshgroveWarden\\Content\\Paks\\dropped.pak", "dropped");
    waitOutRacyWindow();
    VerifiedFiles first = nextJob();
    ASSERT_TRUE(first.fileMatches((install / L"AshgroveWarden\\Content\\Paks\\dropped.pak").wstring(),
                                  VerifiedPlace::GameFile,
                                  entryOf("dropped", "ashgrovewarden/content/paks/dropped.pak"), kNotCancelled));
    first.save();

    ReleaseManifest latest;
    latest.releaseNumber = 5;
    ManifestFile file = entryOf(kContent, kept);
    // Differs from the normalized path in case, as a release's own spelling may. The surviving
    // entry must still be filed under the normalized one.
    file.path = "AshgroveWarden/Content/Paks/base.pak";
    latest.files.push_back(file);
    VerifiedFiles planning = nextJob();
    EXPECT_TRUE(buildUpdatePlan(native(install), latest, std::nullopt, kNotCancelled, &planning).actions.empty());
    planning.save();

    const auto entries = decodeVerifiedRecord(readFile(record()), IdentityVolume(native(install)).rootIdentity());
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ(entries->front().path, kept);
}

// Tests the rule by itself, with no files and the current time passed in. Without a USN an entry
// holds from verifiedAt up to, but not including, verifiedAt + kTrustWithoutJournal. With one,
// time plays no part, but journal id and USN must both be equal; a USN on one side only never
// matches.
TEST(VerifiedRecord, AnEntryVouchesForAMatchingIdentityForTheTrustPeriodOrWhileItsUsnHolds)
{
    constexpr std::int64_t verifiedAt = 134417896276837205;
    VerifiedEntry entry;
    entry.path = "ashgrovewarden/a.pak";
    entry.identity.volumeSerial = 0x43000000;
    entry.identity.fileId[0] = 9;
    entry.identity.size = 4;
    // 50000000 and 40000000 units of 100 ns put the write 5 s and the change 4 s before the
    // verification.
    entry.identity.lastWriteTime = verifiedAt - 50000000;
    entry.identity.changeTime = verifiedAt - 40000000;
    entry.verifiedAt = verifiedAt;
    VerifiedEntry journalled = entry;
    journalled.identity.journalId = 77;
    journalled.identity.usn = 4096;

    // Takes the identity by value, so each row alters a copy and the entries stay as they were.
    const auto with = [](FileIdentity identity, auto change) {
        change(identity);
        return identity;
    };
    struct Row {
        const char* name;
        // A reference, so the entry and its journalled copy must outlive the table.
        const VerifiedEntry& entry;
        FileIdentity identity;
        std::int64_t now;
        bool vouches;
    };
    const Row rows[] = {
        {"no USN, just verified", entry, entry.identity, verifiedAt, true},
        {"no USN, the last moment of the trust period", entry, entry.identity, verifiedAt + kTrustWithoutJournal - 1,
         true},
        {"no USN, the trust period over", entry, entry.identity, verifiedAt + kTrustWithoutJournal, false},
        {"no USN, verified in the future: the clock was set back", entry, entry.identity, verifiedAt - 1, false},
        {"no USN, the change time moved", entry, with(entry.identity, [](FileIdentity& i) { ++i.changeTime; }),
         verifiedAt, false},
        {"a USN, long past the trust period", journalled, journalled.identity, verifiedAt + 50 * kTrustWithoutJournal,
         true},
        {"the USN moved, every time as it was", journalled, with(journalled.identity, [](FileIdentity& i) { ++i.usn; }),
         verifiedAt, false},
        {"another journal", journalled, with(journalled.identity, [](FileIdentity& i) { ++i.journalId; }), verifiedAt,
         false},
        {"a USN recorded, none read now", journalled, entry.identity, verifiedAt, false},
        {"none recorded, a USN read now", entry, journalled.identity, verifiedAt, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(entryVouchesFor(row.entry, row.identity, row.now), row.vouches);
    }
}

// Neighbouring fields get different values, so a swap or a lost byte shows up in the comparison.
// The encoder writes bad lists without complaint; it is decoding that refuses them, and it refuses
// the whole record.
TEST(VerifiedRecord, RoundTripsAndRefusesDuplicatesAndForeignPaths)
{
    InstallIdentity install{};
    install[3] = 7;
    VerifiedEntry game;
    game.path = "ashgrovewarden/a.pak";
    game.identity.volumeSerial = 0x43000000;
    game.identity.fileId[0] = 9;
    game.identity.size = 4;
    game.identity.lastWriteTime = 134417896276837205;
    game.identity.changeTime = 134417896276837206;
    game.identity.journalId = 77;
    // A negative number shows that the sign survives the round trip.
    game.identity.usn = -1;
    game.sha256[31] = 1;
    game.verifiedAt = 134417896276837299;
    VerifiedEntry staged = game;
    // The same path in another place is a separate entry, not a duplicate; only place and path
    // together must be unique.
    staged.place = VerifiedPlace::StagedDownload;
    const std::vector<VerifiedEntry> entries{game, staged};
    EXPECT_EQ(decodeVerifiedRecord(encodeVerifiedRecord(install, entries), install), entries);
    // A record without entries decodes to an empty list, which is different from the empty
    // optional that marks a refused one.
    EXPECT_EQ(decodeVerifiedRecord(encodeVerifiedRecord(install, {}), install), std::vector<VerifiedEntry>{});

    VerifiedEntry upper = game;
    upper.path = "AshgroveWarden/a.pak";
    VerifiedEntry backslash = game;
    backslash.path = "ashgrovewarden\\a.pak";
    for (const auto& bad : {std::vector<VerifiedEntry>{game, game}, std::vector<VerifiedEntry>{upper},
                            std::vector<VerifiedEntry>{backslash}}) {
        EXPECT_FALSE(decodeVerifiedRecord(encodeVerifiedRecord(install, bad), install));
    }
}

}  // namespace
}  // namespace aw::update
