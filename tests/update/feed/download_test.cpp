/*
 * Runs real downloads into temporary install folders and judges each one by how it ended, what its
 * staging file holds afterwards and which Range values the server logged. The table test drives
 * one transfer at a time, then hands every row that is not cancelled to a helper that repeats it
 * as one of seven files in a batch. Further tests cover the record of verified files, connection
 * reuse, hard links and a child process killed in mid-transfer. The DownloadStaging fixture needs
 * no server: it sets a candidate record against numbered part files. The disk-space tests compute
 * the need by hand, one with a fake free-space answer and one with the real volume.
 */
#include "update/feed/download.h"
#include "update/feed/download_batch.h"

// Resumable downloads against nginx (real ranges) and the fault server (what
// a real server does not do), staging records in a real state directory,
// the free-space rule, and a resume across a killed process.
#include "update/core/durable_steps.h"
#include "update/core/file_identity.h"
#include "update/core/state_directory.h"
#include "update/install/download_staging.h"

#include "support/child_process.h"
#include "support/engine_test_helpers.h"
#include "support/fake_clock.h"
#include "support/feed_server.h"
#include "support/file_seams.h"
#include "support/test_paths.h"
#include "support/test_releases.h"
#include "support/test_text.h"
#include "update/engine/update_controller.h"
#include "update/feed/https_transport.h"
#include "update/feed/transfer_retry.h"
#include "update/manifest/release_key.h"
#include "update/manifest/signed_manifest.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <random>
#include <string>

namespace aw::update {
namespace {

// Progress as the install job reports it: the controller's bytesDone is
// `base` plus the bytes of the file in hand.
DownloadProgress progressInto(UpdateController& controller, std::uint64_t base)
{
    // The controller is captured by reference, so it must outlive the download. With a base of
    // 1000, a report of 40 bytes sets bytesDone to 1040.
    return [&controller, base](std::uint64_t bytes) { controller.setBytesDone(base + bytes); };
}

using aw::test::faultBody;
using aw::test::faultRequests;
using aw::test::faultUrl;
using aw::test::gameManifestBody;
using aw::test::gameRelease;
using aw::test::manifestEntry;
using aw::test::readFile;
using aw::test::ServedFeed;
using aw::test::sha256Hex;
using aw::test::sharedReleaseKey;
using aw::test::signedManifest;
using aw::test::TempDir;
using aw::test::writeFile;
using test::native;
using test::stateDir;
using test::thrownFailure;

const Failure kLinkedFile{FailureKind::HardLinkedFile};
const Failure kInterruptedDownload{FailureKind::DownloadInterrupted};
// 256 KiB, the most that the killed-process test lets the feed send twice.
constexpr std::uint64_t kTransferBuffer = 262144;

FeedSession sessionFor(const std::wstring& url)
{
    // Only manifests need the key.
    return openFeedSession(FeedConfig{url, std::string(144, '0')});
}

// Tells a missing file (nullopt) from an empty one (""). The table needs both: a refused answer
// leaves an empty staging file behind, corrupt bytes leave none.
std::optional<std::string> contentOf(const std::filesystem::path& path)
{
    if (!std::filesystem::exists(path)) {
        return std::nullopt;
    }
    return readFile(path);
}

// How a download ended: done, with its Failure, or cancelled.
struct Outcome {
    // The default state, no failure and not interrupted, means done.
    Outcome() = default;
    // Left implicit so that a table row can give a bare Failure as its outcome and outcomeOf can
    // return one directly.
    Outcome(Failure what) : failure(what) {}
    static Outcome cancelled()
    {
        Outcome outcome;
        outcome.interrupted = true;
        return outcome;
    }

    std::optional<Failure> failure;
    bool interrupted = false;

    // Compares both members, so done, cancelled and each distinct Failure are all unequal to one
    // another.
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Outcome. Without it a failed expectation would not show the outcome in words.
void PrintTo(const Outcome& outcome, std::ostream* out)
{
    if (outcome.interrupted) {
        *out << "cancelled";
    } else if (outcome.failure) {
        PrintTo(*outcome.failure, out);
    } else {
        *out << "done";
    }
}

const Outcome kDone;
const Outcome kCancelled = Outcome::cancelled();

// Turns the three ways a download can end into one comparable value. A Failure comes back from
// thrownFailure as a value; Interrupted is not a Failure and has to travel on to the catch here.
Outcome outcomeOf(const std::function<void()>& download)
{
    try {
        if (const std::optional<Failure> failure = thrownFailure(download)) {
            return *failure;
        }
        return kDone;
    } catch (const Interrupted&) {
        return kCancelled;
    }
}

// Windows may report a dropped connection as a transport error; Wine reads
// it as the body's end.
bool sameOrDroppedConnection(const Outcome& outcome, const Outcome& expected)
{
    // The leeway goes one way only: an expected DownloadInterrupted may show up as
    // FeedUnreachable, whose other fields are not compared. Every other outcome must match
    // exactly.
    return outcome == expected || (expected == Outcome(kInterruptedDownload) && outcome.failure &&
                                   outcome.failure->kind == FailureKind::FeedUnreachable);
}

// The standard fixes the output of mt19937 for a given seed, so the same size and seed give the
// same bytes on each run. The cast keeps the low eight bits of each number.
std::string randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random());
    }
    return bytes;
}

// One row of the table below again, its file the fourth of seven in one
// batch, with four transfers in flight around it: the same message, the
// same bytes in its staging file and the same request; every other staging
// file is its file or a start of it to resume from.
void expectTheSameAmongOthers(const std::optional<std::string>& served, const char* fault,
                              const std::optional<std::string>& staged, const Outcome& outcome,
                              const std::optional<std::string>& after, const std::vector<std::string>& range,
                              const std::string& mark)
{
    SCOPED_TRACE("among six other transfers");
    constexpr std::size_t kRow = 3;
    const std::string listed = faultBody(100);
    TempDir install;
    ServedFeed store;
    std::vector<std::string> contents;
    std::vector<ManifestFile> files;
    for (std::size_t i = 0; i < 7; ++i) {
        // The six neighbours differ in both size (150000 to 150006) and seed, so each has its own
        // digest and its own name on the server.
        contents.push_back(i == kRow ? listed : randomBytes(150000 + i, static_cast<unsigned>(i)));
        files.push_back(manifestEntry(contents.back()));
        if (i != kRow) {
            store.put("files/" + files.back().sha256Hex, contents.back());
        }
    }
    // What is served may differ from what is listed: the corrupt row puts 100 wrong bytes under
    // the listed digest. With neither served content nor a fault, the row's file is simply absent
    // from the store.
    if (served) {
        store.put("files/" + files[kRow].sha256Hex, *served);
    }
    std::vector<BatchDownload> items;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Each item points into files, so that vector must be complete before this loop and must
        // not grow afterwards, or the pointers would dangle.
        items.push_back({partPath(native(install), i, true), &files[i], nullptr});
    }
    if (staged) {
        writeFile(items[kRow].stagingPath, *staged);
    }
    // Even a row without a fault goes through the fault server here, because the ranges checked at
    // the end are read from that server's log.
    std::string spec = "pass";
    if (fault) {
        spec = "each/" + files[kRow].sha256Hex + ":" + fault;
        // Skips the five characters of "each/" and turns the fault's own slashes into colons, so
        // that it stays one path segment: "drop/50/100" becomes "each/<digest>:drop:50:100".
        std::replace(spec.begin() + 5, spec.end(), '/', ':');
    }
    // The suffix keeps the batch's log lines apart from those of the single download, which ran
    // earlier under the plain mark.
    const std::string batchMark = mark + "-batch";
    const std::wstring url = faultUrl("feed/" + store.folder().filename().string() + "/" + spec + "/" + batchMark);

    const std::atomic<bool> idle{false};
    std::uint64_t lastBytes = 0;
    bool backwards = false;
    const Outcome result = outcomeOf([&] {
        downloadFiles(sessionFor(url), items, idle, [&](std::uint64_t bytes, std::uint64_t) {
            // The batch total may never fall, even in rows where a file is rewritten from zero or
            // asked for again. These are plain variables, so the check counts on progress calls
            // that do not overlap.
            backwards = backwards || bytes < lastBytes;
            lastBytes = bytes;
        });
    });
    EXPECT_TRUE(sameOrDroppedConnection(result, outcome)) << testing::PrintToString(result);
    EXPECT_FALSE(backwards);
    EXPECT_EQ(contentOf(items[kRow].stagingPath), after);
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i != kRow) {
            // A neighbour that never started counts as an empty start. A file longer than its
            // content fails too: substr then returns the whole content, which is shorter than what
            // is on disk.
            const std::string onDisk = contentOf(items[i].stagingPath).value_or("");
            EXPECT_EQ(onDisk, contents[i].substr(0, onDisk.size())) << "file " << i;
            // Only a batch that succeeds owes complete neighbours; after a failure they may have
            // stopped anywhere.
            if (result == kDone) {
                EXPECT_EQ(onDisk.size(), contents[i].size()) << "file " << i;
            }
        }
    }
    std::vector<std::string> ranges;
    for (const std::string& line : faultRequests()) {
        if (line.find("/" + batchMark + "/files/" + files[kRow].sha256Hex) != std::string::npos) {
            // " range=" is seven characters long, so the position lands on the value, which runs
            // to the next space: " range=bytes=40- " gives "bytes=40-".
            const std::size_t at = line.find(" range=") + 7;
            ranges.push_back(line.substr(at, line.find(' ', at) - at));
        }
    }
    EXPECT_EQ(ranges, range);
}

// The Range of every request a row's file gets: `range` (nullptr: none at
// all), then, for a failure that may pass, one for each retry.
std::vector<std::string> expectedRanges(const char* range, const char* retried)
{
    std::vector<std::string> ranges;
    if (range != nullptr) {
        ranges.emplace_back(range);
    }
    if (retried != nullptr) {
        // A failure that persists uses up every retry, so the count is exact: one first request,
        // then kTransferRetries more. For the body cut short that is "-" followed by "bytes=50-"
        // kTransferRetries times.
        ranges.insert(ranges.end(), kTransferRetries, retried);
    }
    return ranges;
}

// Every rule of one transfer, against one listed file of 100 bytes: the
// fault server's pattern, which nginx serves too where a real server's
// ranges are the point.
TEST(DownloadFile, JudgesEveryAnswerAndKeepsOnlyVouchedBytes)
{
    // Retries are asked at once; their pauses are another test's.
    aw::test::FakeClockInPlace clock;
    const std::string listed = faultBody(100);
    const std::string first40 = listed.substr(0, 40);
    struct Case {
        const char* what;
        // nginx serves `served` under the listed digest, or the fault server
        // shows `fault`.
        std::optional<std::string> served;
        // Path that selects the fault server's behaviour. When this is null the row talks to
        // nginx, whether or not anything is served there.
        const char* fault;
        std::optional<std::string> staged;
        Outcome outcome;
        std::optional<std::string> after;  // the staging file afterwards; nullopt: gone
        // A request that carried no Range is logged as "-", which is different from nullptr.
        const char* range;                 // the Range that arrived; nullptr: no request at all
        // The flag is already set when the download starts, yet the row expects one request and
        // its 40 bytes kept: the cancel takes effect after the answer has been judged and before
        // anything is written.
        bool cancel = false;
        const char* retried = nullptr;  // the Range of every retry of a failure that may pass
    };
    // The content-range faults carry a percent-encoded header value and then the body length:
    // "bytes%2041-99%2F100/59" is "bytes 41-99/100" with 59 bytes. Resuming at 40 needs "bytes
    // 40-99/100" and 60 bytes, so each of the three rows gets one part wrong. In these rows, and
    // for a 200 of the wrong length, the 40 staged bytes must survive, so the answer has to be
    // judged before the file is touched. Corrupt bytes are the one case that removes the file,
    // since nothing in it can be resumed.
    const Case cases[] = {
        {"complete staging file", std::nullopt, nullptr, listed, kDone, listed, nullptr},
        {"40 of 100 bytes resumed", listed, nullptr, first40, kDone, listed, "bytes=40-"},
        {"a range ignored: 200 rewrites from 0", std::nullopt, "size/100", std::string(40, 'x'), kDone, listed,
         "bytes=40-"},
        {"a range that starts elsewhere", std::nullopt, "content-range/bytes%2041-99%2F100/59", first40,
         Failure{FailureKind::ResumeRangeInvalid}, first40, "bytes=40-"},
        {"a range of another total", std::nullopt, "content-range/bytes%2040-99%2F101/60", first40,
         Failure{FailureKind::ResumeRangeInvalid}, first40, "bytes=40-"},
        {"a 206 whose length is not what remains", std::nullopt, "content-range/bytes%2040-99%2F100/59", first40,
         Failure{FailureKind::ServedSizeMismatch}, first40, "bytes=40-"},
        {"a 200 whose length is not the size", std::nullopt, "drop/100/99", first40,
         Failure{FailureKind::ServedSizeMismatch}, first40, "bytes=40-"},
        {"one byte more than listed", std::nullopt, "chunked/101", std::nullopt,
         Failure{FailureKind::ServedFileTooLong}, "", "-"},
        {"a body cut short, asked again from its end", std::nullopt, "drop/50/100", std::nullopt, kInterruptedDownload,
         listed.substr(0, 50), "-", false, "bytes=50-"},
        {"corrupt bytes", std::string(100, 'c'), nullptr, std::nullopt, Failure{FailureKind::DownloadDidNotVerify},
         std::nullopt, "-"},
        {"a staging file longer than listed", listed, nullptr, listed + "tail", kDone, listed, "-"},
        {"a missing file", std::nullopt, nullptr, std::nullopt, Failure{FailureKind::FileUnavailable, 0, 404}, "", "-"},
        {"a 206 to a request without a range", std::nullopt, "partial/100", std::nullopt,
         Failure{FailureKind::FileUnavailable, 0, 206}, "", "-"},
        {"cancelled once the answer is judged", listed, nullptr, first40, kCancelled, first40, "bytes=40-", true},
    };
    // Digest and size come from the listed content whatever a row serves, so this one entry fits
    // all rows.
    const ManifestFile file = manifestEntry(listed);
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir install;
        const std::filesystem::path staging = install / L"0.part";
        if (c.staged) {
            writeFile(staging, *c.staged);
        }
        ServedFeed feed;
        if (c.served) {
            feed.put("files/" + file.sha256Hex, *c.served);
        }
        // The fault server ignores what follows its behaviour: a mark per
        // row finds the row's request in its log.
        const std::string mark = "row-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(row++);
        // A row's requests are later read from the log of whichever server is chosen here. The
        // nginx feed is new for each row and needs no mark, while the fault server's log is
        // searched by it.
        const std::wstring url = c.fault ? faultUrl(std::string(c.fault) + "/" + mark) : feed.url();

        UpdateController controller;
        const std::atomic<bool> cancelFlag{c.cancel};
        const Outcome outcome = outcomeOf([&] {
            downloadFile(sessionFor(url), staging.wstring(), file, cancelFlag, progressInto(controller, 1000));
        });
        EXPECT_TRUE(sameOrDroppedConnection(outcome, c.outcome)) << testing::PrintToString(outcome);
        EXPECT_EQ(contentOf(staging), c.after);
        // The total is 1100 however the bytes came to be there. The complete staging file makes no
        // request and the resumed one fetches only 60 bytes, yet both must report all 100.
        if (c.outcome == kDone) {
            EXPECT_EQ(controller.snapshot().bytesDone, 1000u + listed.size());
        }

        std::vector<std::string> ranges;
        if (c.fault) {
            for (const std::string& line : faultRequests()) {
                if (line.find("/" + mark + "/files/" + file.sha256Hex) != std::string::npos) {
                    const std::size_t at = line.find(" range=") + 7;
                    ranges.push_back(line.substr(at, line.find(' ', at) - at));
                }
            }
        } else {
            for (const auto& request : feed.requests()) {
                ranges.push_back(request.range);
            }
        }
        EXPECT_EQ(ranges, expectedRanges(c.range, c.retried));
        // The batch helper never sets its cancel flag, so a cancelled row could not end the same
        // way there.
        if (!c.cancel) {
            expectTheSameAmongOthers(c.served, c.fault, c.staged, c.outcome, c.after,
                                     expectedRanges(c.range, c.retried), mark);
        }
    }
}

// With nothing to fetch, the old content must still be cut to zero length. Progress has to be
// reported as well: bytesDone reaches the base of 7 only if the callback runs with 0.
TEST(DownloadFile, AnEmptyFileNeedsNoRequest)
{
    TempDir install;
    const std::filesystem::path staging = install / L"0.part";
    writeFile(staging, "left over");
    ServedFeed feed;
    UpdateController controller;
    const std::atomic<bool> idle{false};
    downloadFile(sessionFor(feed.url()), staging.wstring(), manifestEntry(""), idle, progressInto(controller, 7));
    EXPECT_EQ(contentOf(staging), "");
    EXPECT_TRUE(feed.requests().empty());
    EXPECT_EQ(controller.snapshot().bytesDone, 7u);
}

// A download verified and left staged (an install that waited for the game
// to exit) is recorded, yet the next job hashes it again before holding it
// to move in: the record cannot see a change whose program put the times
// back (frozen identities stand for that here, as Wine's change time always
// moves). An unchanged file costs one local read and no request; a changed
// one is found wrong and fetched again.
TEST(DownloadFile, AStagedDownloadIsHashedBeforeItMovesInWhateverTheRecordSays)
{
    struct Row {
        const char* name;
        bool change = false;
        // Set only together with change: the bytes differ while the identity the record compares
        // stays the same.
        bool timesMissTheChange = false;
    };
    const Row rows[] = {
        {"unchanged"},
        {"changed, and its identity shows it", true},
        {"changed behind the record: every recorded fact still matches", true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir install;
        ServedFeed feed;
        UpdateController controller;
        const std::atomic<bool> idle{false};
        const std::string content = randomBytes(200000, 7);
        const ManifestFile file = [&] {
            ManifestFile entry = manifestEntry(content);
            entry.path = "AshgroveWarden/Content/Paks/base.pak";
            entry.normalizedPath = "ashgrovewarden/content/paks/base.pak";
            return entry;
        }();
        feed.put("files/" + file.sha256Hex, content);
        const std::wstring staging = partPath(native(install), 0, true);
        aw::test::FrozenIdentities frozen;
        // Held in an optional so that only the third row installs it, and kept until the row ends.
        // It is in place before the file is written, so recording and later checks see the same
        // frozen identity.
        std::optional<ScopedFileIdentityWatcher> freeze;
        if (row.timesMissTheChange) {
            freeze.emplace(frozen);
        }
        // The staging file starts out complete, so the first download has only to verify and
        // record it. The sleep that follows outlasts kRacyWindow, by 30 ms, before anything is
        // recorded.
        writeFile(staging, content);
        ::Sleep(static_cast<DWORD>(kRacyWindow / 10000) + 30);
        {
            VerifiedFiles verified(native(install), VerifiedRecordUse::Read);
            EXPECT_TRUE(
                downloadFile(sessionFor(feed.url()), staging, file, idle, progressInto(controller, 0), {&verified}));
            // Each block opens its own VerifiedFiles, as a later job would, so the record reaches
            // the next block only through this save.
            verified.save();
        }
        {
            // Checks the setup: the record vouches for the file without a single byte read. Unless
            // that holds, the hashing seen further down might only mean that there was no record
            // to use.
            aw::test::FileReadCount reads;
            ScopedDurableStepWatcher watch(reads);
            VerifiedFiles recorded(native(install), VerifiedRecordUse::Read);
            ASSERT_TRUE(recorded.fileMatches(staging, VerifiedPlace::StagedDownload, file, idle));
            ASSERT_EQ(reads.bytesRead(), 0u) << "recorded as a complete staged download";
        }

        if (row.change) {
            // The handle closes at the end of this block, before the download opens the same file.
            aw::UniqueHandle writable(
                ::CreateFileW(staging.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
            ASSERT_TRUE(writable);
            LARGE_INTEGER at{};
            // Overwrites one byte at offset 1000 and leaves the size at 200000. With frozen
            // identities only the content can then give the change away.
            at.QuadPart = 1000;
            DWORD written = 0;
            ASSERT_TRUE(::SetFilePointerEx(writable.get(), at, nullptr, FILE_BEGIN));
            ASSERT_TRUE(::WriteFile(writable.get(), "X", 1, &written, nullptr));
        }
        aw::test::FileReadCount reads;
        {
            ScopedDurableStepWatcher watch(reads);
            VerifiedFiles verified(native(install), VerifiedRecordUse::Read);
            EXPECT_TRUE(
                downloadFile(sessionFor(feed.url()), staging, file, idle, progressInto(controller, 0), {&verified}));
        }
        EXPECT_EQ(readFile(staging), content);
        if (row.change) {
            EXPECT_EQ(feed.requests().size(), 1u) << "fetched again";
        } else {
            // Exactly 200000 bytes: fewer would mean the record was believed, more that the file
            // was read again.
            EXPECT_EQ(reads.bytesRead(), content.size()) << "hashed once";
            EXPECT_TRUE(feed.requests().empty());
        }
    }
}

TEST(DownloadFile, OneSessionCarriesEveryDownloadOverOneConnection)
{
    TempDir install;
    ServedFeed feed;
    // Opened once, outside the loop; the connection check below depends on all three downloads
    // sharing it.
    const FeedSession session = sessionFor(feed.url());
    UpdateController controller;
    const std::atomic<bool> idle{false};
    // Base for the next file's progress, raised only once a file is complete: 300000, then 600001,
    // then 900003.
    std::uint64_t done = 0;
    for (int i = 0; i < 3; ++i) {
        const std::string content = randomBytes(300000 + i, static_cast<unsigned>(i));
        const ManifestFile file = manifestEntry(content);
        feed.put("files/" + file.sha256Hex, content);
        const std::wstring staging = partPath(native(install), static_cast<std::uint64_t>(i), true);
        downloadFile(session, staging, file, idle, progressInto(controller, done));
        done += file.size;
        EXPECT_EQ(controller.snapshot().bytesDone, done);
        EXPECT_EQ(readFile(staging), content);
    }
    const auto requests = feed.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.connection, requests[0].connection) << "one TLS handshake per job, not per file";
        EXPECT_EQ(request.userAgent, "AshgroveWardenLauncher/1");
    }
}

// A hard link planted at a staging file's name, its other name a file outside
// the install: whatever that file holds (a start to resume, the whole file,
// more than the whole file), the download refuses it before a byte changes
// and asks the feed for nothing.
TEST(DownloadFile, RefusesAStagingFileWithAnotherNameAndLeavesThatFileAlone)
{
    const std::string listed = faultBody(100);
    const ManifestFile file = manifestEntry(listed);
    ServedFeed feed;
    feed.put("files/" + file.sha256Hex, listed);
    const std::atomic<bool> idle{false};
    // Each length would tempt a different mistake: 40 bytes could be appended to, 100 could pass
    // as already complete without a request, and 150 could be cut short. The link check must
    // therefore come before all three decisions.
    for (const std::string& outside : {listed.substr(0, 40), listed, std::string(150, 'o')}) {
        SCOPED_TRACE(outside.size());
        TempDir elsewhere;
        TempDir install;
        const std::filesystem::path precious = elsewhere / L"precious.bin";
        writeFile(precious, outside);
        const std::wstring staging = partPath(native(install), 0, true);
        // A hard link cannot cross volumes, so both temporary folders have to lie on the same one.
        ASSERT_TRUE(::CreateHardLinkW(staging.c_str(), precious.wstring().c_str(), nullptr));

        UpdateController controller;
        EXPECT_EQ(thrownFailure(
                      [&] { downloadFile(sessionFor(feed.url()), staging, file, idle, progressInto(controller, 0)); }),
                  kLinkedFile);
        EXPECT_EQ(readFile(precious), outside);
        EXPECT_EQ(readFile(staging), outside);
    }
    // One feed serves all three rounds, so this covers every one of them.
    EXPECT_TRUE(feed.requests().empty());
}

// A real restart: a process killed halfway through a download, and the next
// one, which asks only for the rest.
TEST(DownloadFile, ResumesWhereAKilledProcessStopped)
{
    ServedFeed feed;
    const std::string content = randomBytes(16 * 1048576, 11);
    const ManifestFile file = manifestEntry(content);
    feed.put("files/" + file.sha256Hex, content);
    TempDir install;
    const std::wstring staging = partPath(native(install), 0, true);
    // Builds the four arguments in the order download_child reads them: feed URL, digest, size,
    // staging path. The URL and the path are quoted in case they contain spaces.
    const auto tail = [&](const std::wstring& url) {
        return L"\"" + url + L"\" " + aw::test::wide(file.sha256Hex) + L" " + std::to_wstring(file.size) + L" \"" +
               staging + L"\"";
    };
    // Reports 0 while the file does not exist, so polling can begin before the child has created
    // it.
    const auto stagedSize = [&] {
        std::error_code error;
        const auto size = std::filesystem::file_size(staging, error);
        return error ? 0 : size;
    };

    aw::test::ChildProcess first;
    // The first child gets the paced URL so that the loop below can catch it between half and
    // whole; the second gets the plain one.
    ASSERT_TRUE(first.start(aw::test::binDir() / L"download_child.exe", tail(feed.pacedUrl())));
    const ULONGLONG deadline = ::GetTickCount64() + 60000;
    // Ends at half the file (8388608 bytes), after 60 seconds, or when the child exits by itself.
    // The assertions that follow sort out which it was.
    while (stagedSize() < file.size / 2 && ::GetTickCount64() < deadline && first.waitExit(0) == STILL_ACTIVE) {
        ::Sleep(5);
    }
    first.terminate();
    // The child returns 0 only for a finished download, so any other code shows that it did not
    // finish.
    ASSERT_NE(first.waitExit(10000), 0u) << "killed, not finished";
    // Measured after the process is gone, when the size can no longer change; the second request's
    // range is compared with exactly this number.
    const std::uint64_t staged = stagedSize();
    ASSERT_GE(staged, file.size / 2);
    ASSERT_LT(staged, file.size);

    aw::test::ChildProcess second;
    ASSERT_TRUE(second.start(aw::test::binDir() / L"download_child.exe", tail(feed.url())));
    EXPECT_EQ(second.waitExit(60000), 0u);
    EXPECT_EQ(readFile(staging), content);

    // nginx logs the first request once it notices the connection is gone.
    std::vector<aw::test::ServedRequest> requests;
    // The assignment sits in the condition so that requests holds the latest log when the loop
    // ends, after at most about five seconds.
    for (int i = 0; i < 500 && (requests = feed.requests()).size() < 2; ++i) {
        ::Sleep(10);
    }
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].range, "-");
    EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(staged) + "-");
    EXPECT_EQ(requests[1].status, 206);
    // If the first process left S bytes on disk and was sent S + x, the second is sent the
    // remaining size - S, and the surplus is x: bytes that were sent but never reached the file.
    const std::uint64_t sent = requests[0].bytesSent + requests[1].bytesSent;
    EXPECT_GE(sent, file.size);
    EXPECT_LE(sent - file.size, kTransferBuffer) << "only what was in hand when the first process died is sent twice";
}

// Plays the state directory before a job: tests write a candidate record and numbered parts, call
// prepareDownloadStaging, then look at which parts and which record remain.
class DownloadStaging : public ::testing::Test {
protected:
    std::string manifestText(std::uint64_t release, const aw::test::ReleaseFiles& files) const
    {
        return signedManifest(sharedReleaseKey(), gameManifestBody(release, "1", files));
    }
    ReleaseManifest parsed(std::string text) const
    {
        return parseReleaseManifest(std::move(text), key, ManifestKind::GameManifest);
    }
    std::filesystem::path state(const std::wstring& name) const { return stateDir(install.path()) / name; }
    // The contents are made up and match no manifest, so a part that survives was kept for its
    // number and not for its bytes.
    void stageParts(std::initializer_list<int> indices) const
    {
        for (int i : indices) {
            writeFile(state(L"parts\\" + std::to_wstring(i) + L".part"), "part " + std::to_string(i));
        }
    }
    std::vector<int> partsLeft() const
    {
        std::vector<int> left;
        // Looks at indices 0 to 7 only, so a test must not stage a part numbered 8 or higher. The
        // result is in ascending order.
        for (int i = 0; i < 8; ++i) {
            if (std::filesystem::exists(state(L"parts\\" + std::to_wstring(i) + L".part"))) {
                left.push_back(i);
            }
        }
        return left;
    }

    TempDir install;
    const ReleaseKey key = sharedReleaseKey().verifying();
    const aw::test::ReleaseFiles release1 = gameRelease({{"AshgroveWarden/Content/a.pak", "a"}});
    const aw::test::ReleaseFiles release2 = gameRelease({{"AshgroveWarden/Content/b.pak", "bb"}});
};

TEST_F(DownloadStaging, ANewReleaseDropsThePartsOfTheOldOne)
{
    const std::string old = manifestText(1, release1);  // three files: parts 0 to 2
    writeFile(state(kCandidateRecord), old);
    // Part 5 lies outside the old release's 0 to 2; it shows that removal follows the old
    // candidate's file list and does not sweep the folder.
    stageParts({0, 1, 2, 5});
    const std::string latest = manifestText(2, release2);
    prepareDownloadStaging(native(install), parsed(latest), key);
    EXPECT_EQ(partsLeft(), std::vector<int>{5}) << "a part no candidate accounts for is judged when downloaded";
    EXPECT_EQ(readFile(state(kCandidateRecord)), latest);
}

TEST_F(DownloadStaging, TheSameReleaseSignedAgainKeepsItsParts)
{
    const std::string staged = manifestText(1, release1);
    writeFile(state(kCandidateRecord), staged);
    stageParts({0, 1, 2});
    // The same signed body under a new signature. The ASSERT_NE below makes sure the two texts
    // differ; otherwise a plain text comparison would pass this test too.
    const std::string resigned = signedManifest(sharedReleaseKey(), signedBody(staged));
    ASSERT_NE(resigned, staged);
    prepareDownloadStaging(native(install), parsed(resigned), key);
    EXPECT_EQ(partsLeft(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(readFile(state(kCandidateRecord)), staged) << "not rewritten";
}

// With no earlier record there is no release to call part 0 stale, so it stays.
TEST_F(DownloadStaging, AFirstCandidateIsRecorded)
{
    stageParts({0});
    const std::string latest = manifestText(2, release2);
    prepareDownloadStaging(native(install), parsed(latest), key);
    EXPECT_EQ(readFile(state(kCandidateRecord)), latest);
    EXPECT_EQ(partsLeft(), std::vector<int>{0});
}

// A record that fails its signature check is an error and not treated as absent: the call throws,
// and no part is removed on the word of that record.
TEST_F(DownloadStaging, ACandidateRecordSignedWithAnotherKeyFails)
{
    writeFile(state(kCandidateRecord), signedManifest(aw::test::makeReleaseKey(), gameManifestBody(1, "1", release1)));
    stageParts({0});
    EXPECT_EQ(thrownFailure([&] { prepareDownloadStaging(native(install), parsed(manifestText(2, release2)), key); }),
              Failure{FailureKind::SignatureRejected});
    EXPECT_EQ(partsLeft(), std::vector<int>{0});
}

// The free-space answer the engine sees in the tests below.
std::atomic<std::uint64_t> freeBytes{0};
// The query is a plain function pointer and cannot capture anything, so its answer and the folder
// it was asked about travel through these globals.
std::wstring askedFolder;
std::uint64_t fakeFreeSpace(const std::wstring& folder)
{
    askedFolder = folder;
    return freeBytes.load();
}

TEST(CheckDiskSpace, NeedsWhatRemainsToBeWrittenPlusTheReserve)
{
    TempDir install;
    const std::wstring root = native(install);
    ReleaseManifest latest;
    latest.files.resize(4);
    latest.files[0].size = 1000;  // added, 300 bytes staged
    latest.files[1].size = 500;   // replaced, its staging file longer than the file
    latest.files[2].size = 70;    // unchanged, no action
    latest.files[3].size = 4000;  // replaced, nothing staged
    UpdatePlan plan;
    // The second value is the index into latest.files, which is also the number of the part file.
    // The delete names index 0 as well, yet must add nothing to the need.
    plan.actions = {{kAddFile, 0, "a"}, {kReplaceFile, 1, "b"}, {kReplaceFile, 3, "d"}, {kDeleteFile, 0, "x"}};
    writeFile(stateDir(install.path()) / L"parts" / L"0.part", std::string(300, 'p'));
    // 800 bytes staged for a 500-byte file. Such a part earns no credit: the file counts in full
    // as 500, not as 0 or -300.
    writeFile(stateDir(install.path()) / L"parts" / L"1.part", std::string(800, 'p'));
    ManifestFile launcher;
    launcher.size = 9000;
    writeFile(stateDir(install.path()) / L"launcher.part", std::string(1000, 'l'));
    writeFile(install / L"AshgroveWardenLauncher.exe", std::string(4096, 'e'));

    const std::uint64_t reserve = 2097152;
    // 1000 - 300 staged, then 500 in full, then 4000 with nothing staged: 5200 bytes. The
    // unchanged file of 70 bytes is left out.
    const std::uint64_t games = 700 + 500 + 4000;
    const struct {
        const ManifestFile* launcher;
        std::uint64_t need;
    } cases[] = {
        {nullptr, reserve + games},
        // The download's rest, and room for the worker copy and the backup
        // of the running launcher.
        {&launcher, reserve + games + 8000 + 2 * 4096},
    };
    // Replaces the free-space query until this test ends; the next test gets the real one.
    aw::update::ScopedFreeSpaceQuery fake(&fakeFreeSpace);
    for (const auto& c : cases) {
        // Pins the exact boundary: with 2102352 bytes free the plan alone passes, and one byte
        // fewer is DiskFull. With the launcher the boundary is 2118544, as 9000 - 1000 staged and
        // two copies of 4096 add 16192.
        freeBytes = c.need;
        EXPECT_EQ(thrownFailure([&] { checkDiskSpace(root, latest, plan, c.launcher); }), std::nullopt);
        EXPECT_EQ(askedFolder, root);
        freeBytes = c.need - 1;
        EXPECT_EQ(thrownFailure([&] { checkDiskSpace(root, latest, plan, c.launcher); }),
                  Failure{FailureKind::DiskFull});
    }
}

// Uses the real free-space query. The first call needs a volume with room for the reserve and 4096
// bytes.
TEST(CheckDiskSpace, AsksTheInstallVolume)
{
    TempDir install;
    ReleaseManifest latest;
    latest.files.resize(1);
    UpdatePlan plan;
    plan.actions = {{kAddFile, 0, "a"}};
    latest.files[0].size = 4096;
    EXPECT_EQ(thrownFailure([&] { checkDiskSpace(native(install), latest, plan, nullptr); }), std::nullopt);
    // 2 to the power of 60 bytes, one exbibyte, is more than a test machine's volume has free. The
    // plan refers to the file by index, so changing the size here is enough.
    latest.files[0].size = 1ull << 60;
    EXPECT_EQ(thrownFailure([&] { checkDiskSpace(native(install), latest, plan, nullptr); }),
              Failure{FailureKind::DiskFull});
}

}  // namespace
}  // namespace aw::update
