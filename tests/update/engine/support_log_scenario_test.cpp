// What the support log holds after the update panel's jobs, read back from
// the file: a whole update against nginx, a download the feed fails, a
// cancelled download, each with the table of lines a support person needs;
// and a log that cannot be written, or whose writer stalls, changes no job.
#include "common/support_log.h"
#include "common/unique_resource.h"
#include "support/engine_test_helpers.h"
#include "support/fake_clock.h"
#include "support/feed_server.h"
#include "support/install_fixture.h"
#include "support/job_outcome.h"
#include "support/state_printing.h"
#include "support/support_log_files.h"
#include "support/test_paths.h"
#include "update/engine/update_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace aw::update {
namespace {

namespace fs = std::filesystem;
using aw::test::ExpectedEvent;
using aw::test::ServedFeed;
using aw::test::TempDir;
using test::Release;

// Going from kOld to kNew replaces base.pak and p.bin, adds added.bin and deletes gone.bin: 4
// changes, 1 of them a deletion. The bytes to fetch are 6 + 3 + 5 = 14. The expected log lines
// below carry these numbers, so a change to either release's contents changes them too.
const Release kOld = test::makeRelease(1, "1.0.0",
                                       {{"AshgroveWarden/Content/Paks/base.pak", "base 1"},
                                        {"Engine/Content/Old/gone.bin", "gone"},
                                        {"Engine/Content/p.bin", "p 1"}});
const Release kNew = test::makeRelease(2, "2.0.0",
                                       {{"AshgroveWarden/Content/Paks/base.pak", "base 2"},
                                        {"Engine/Content/New/Deep/added.bin", "added"},
                                        {"Engine/Content/p.bin", "p 2"}});

// One install folder with release `installed`, a controller on it.
struct Install {
    // Plants kOld and the feed settings before a job can start. The settings carry the address
    // under test and the public half of the shared release key. The root is assigned directly,
    // without going through open().
    explicit Install(const std::wstring& url)
    {
        controller.installRoot = test::native(dir);
        test::plantInstall(dir.path(), kOld);
        test::writeFeedSettings(dir.path(), url, aw::test::sharedReleaseKey().publicKeyHex);
    }
    // Takes the start call as a member pointer, so a check and an install share one path. The wait
    // is bounded, and the caller must still test the returned state, because a job that outlasts
    // the limit comes back as it stands.
    UpdateSnapshot run(void (UpdateController::*start)())
    {
        (controller.*start)();
        test::waitForRest(controller, 60000);
        return controller.snapshot();
    }
    // Declared before the controller, and therefore destroyed after it: the controller's
    // destructor joins a running job while the folder is still there.
    TempDir dir;
    UpdateController controller;
};

// Gives an empty string when each expected event was found. Otherwise it lists the missing ones
// and then the whole log, so comparing the result with "" prints what is needed to understand the
// failure.
std::string missingText(const std::vector<std::string>& lines, const std::vector<ExpectedEvent>& expected)
{
    std::string text;
    for (const std::string& missing : test::missingEvents(lines, expected)) {
        text += "  missing: " + missing + "\n";
    }
    if (!text.empty()) {
        text += "the log:\n";
        for (const std::string& line : lines) {
            text += "  " + line + "\n";
        }
    }
    return text;
}

// The last part of the feed folder's path, which the fault addresses use to name the same feed, as
// in "feed/<name>/status/503".
std::string feedName(const ServedFeed& feed)
{
    return feed.folder().filename().string();
}

TEST(SupportLogScenario, AWholeUpdateFromCheckToCommit)
{
    ServedFeed feed;
    test::publishRelease(feed.folder(), kNew);
    const fs::path folder = test::freshSupportLogFolder("scenario-whole-update");
    Install install(feed.url());
    {
        // The session lives only in this block. Its lines are written through a queue, so the file
        // is read after the session has ended and not while jobs still add to it.
        SupportLogSession log(test::supportLogOptions(folder, LogWriting::Queued));
        ASSERT_TRUE(aw::test::snapshotIs(install.run(&UpdateController::startCheck), UpdateState::UpdateAvailable));
        ASSERT_TRUE(aw::test::snapshotIs(install.run(&UpdateController::startInstall), UpdateState::GameUpdated));
    }
    // Fields whose value differs from run to run, such as "ms=" and "port=", are given by name
    // only. Sizes and counts are fixed by the two releases: 14 bytes in 3 files, and 4 actions
    // because the deletion moves a file as well.
    const std::vector<ExpectedEvent> expected = {
        {"job.start", {"job=1", "kind=check"}},
        {"job.state", {"state=checking"}},
        {"feed", {"host=localhost", "port="}},
        {"check.result",
         {"installed=1.0.0", "latest=2.0.0", "latest-release=2", "changes=4", "deletions=1", "bytes=14",
          "launcher-update=no"}},
        {"job.end", {"job=1", "state=update-available", "ms="}},
        {"job.start", {"job=2", "kind=install"}},
        {"install.plan", {"latest=2.0.0", "changes=4", "deletions=1", "bytes=14"}},
        {"feed", {"host=localhost"}},
        {"download.fetch-plan", {"from-feed=14"}},
        {"download.batch", {"files=3", "bytes=14", "transfers=4"}},
        {"download.request", {"range=0-", "status=200", "ms="}},
        {"download.end", {"outcome=ok", "how=whole", "fetched=", "ms="}},
        {"download.batch.end", {"outcome=ok", "fetched=14"}},
        {"job.state", {"state=installing"}},
        {"install.moves", {"actions=4"}},
        {"install.commit", {}},
        {"install.finished", {"actions=4"}},
        {"job.end", {"job=2", "state=game-updated"}},
    };
    const std::vector<std::string> lines = test::supportLogLines(folder);
    EXPECT_EQ(missingText(lines, expected), "");
    // Every file's own line: which file, its path in the install, its size.
    for (const char* file : {"path=AshgroveWarden/Content/Paks/base.pak size=6", "path=Engine/Content/p.bin size=3",
                             "path=Engine/Content/New/Deep/added.bin size=5"}) {
        // Path and size stand in one expected string, so a size logged for another file does not
        // satisfy the row. The three sizes add up to the batch's 14 bytes.
        EXPECT_EQ(missingText(lines, {{"download.end", {file, "outcome=ok"}}}), "");
    }
}

TEST(SupportLogScenario, ADownloadTheFeedRefusesIsAskedAgainThenFails)
{
    // The retries' pauses pass at once.
    aw::test::FakeClockInPlace clock;
    ServedFeed feed;
    test::publishRelease(feed.folder(), kNew);
    const fs::path folder = test::freshSupportLogFolder("scenario-failed-download");
    // The check through this address still finds the update, as asserted below; it is the file
    // requests of the install that get the 503. The release is published in the ordinary feed
    // folder, which the address names.
    Install install(aw::test::faultUrl("feed/" + feedName(feed) + "/status/503"));
    UpdateSnapshot failed;
    {
        SupportLogSession log(test::supportLogOptions(folder, LogWriting::Queued));
        ASSERT_TRUE(aw::test::snapshotIs(install.run(&UpdateController::startCheck), UpdateState::UpdateAvailable));
        failed = install.run(&UpdateController::startInstall);
    }
    ASSERT_TRUE(aw::test::snapshotIs(failed, UpdateState::Failed));
    // One first request and the retries numbered attempt 2 to 5 make five tries in all, which the
    // closing line counts as retries=4. The file's failure kind and HTTP status must reach the
    // job's own end line too.
    const std::vector<ExpectedEvent> expected = {
        {"job.start", {"kind=install"}},
        {"download.request", {"range=0-", "status=503"}},
        {"download.retry", {"attempt=2", "cause=http-503", "pause-ms="}},
        {"download.request", {"range=0-", "status=503"}},
        {"download.retry", {"attempt=3", "cause=http-503"}},
        {"download.retry", {"attempt=4", "cause=http-503"}},
        {"download.retry", {"attempt=5", "cause=http-503"}},
        {"download.request", {"range=0-", "status=503"}},
        {"download.end", {"outcome=failed", "retries=4", "failure=file-unavailable", "http=503"}},
        {"download.batch.end", {"outcome=failed"}},
        {"job.end", {"state=failed", "failure=file-unavailable", "http=503"}},
    };
    const std::vector<std::string> lines = test::supportLogLines(folder);
    EXPECT_EQ(missingText(lines, expected), "");
    // Nothing moved: no line of an install's moves.
    for (const std::string& line : lines) {
        // The event name is compared exactly, and the whole line is printed if one turns up.
        EXPECT_NE(test::eventOf(line), "install.moves") << line;
    }
}

TEST(SupportLogScenario, ADownloadTheUserCancels)
{
    ServedFeed feed;
    // About two seconds at the paced rate: long enough to cancel within.
    const Release large = test::makeRelease(
        2, "2.0.0",
        {{"AshgroveWarden/Content/Paks/base.pak", std::string(8u << 20, 'c')}, {"Engine/Content/p.bin", "p"}});
    // The first file is 8 x 1,048,576 = 8,388,608 bytes and the second a single byte, so the
    // cancel is meant to land inside the first.
    test::publishRelease(feed.folder(), large);
    const fs::path folder = test::freshSupportLogFolder("scenario-cancelled-download");
    Install install(feed.pacedUrl());
    UpdateSnapshot ended;
    {
        SupportLogSession log(test::supportLogOptions(folder, LogWriting::Queued));
        ASSERT_TRUE(aw::test::snapshotIs(install.run(&UpdateController::startCheck), UpdateState::UpdateAvailable));
        install.controller.startInstall();
        const ULONGLONG deadline = ::GetTickCount64() + 30000;
        // Waits for the first received bytes, so that the cancel meets a transfer under way;
        // cancelled earlier, the job might leave no request or stopped file to log. The 30 second
        // deadline only keeps a stuck download from hanging the test, and the state assertion
        // below then decides.
        while (install.controller.snapshot().bytesDone == 0 && ::GetTickCount64() < deadline) {
            ::Sleep(10);
        }
        install.controller.cancel();
        // The job has to come to rest inside the session's block, or its end line would have no
        // log to go to.
        test::waitForRest(install.controller, 60000);
        ended = install.controller.snapshot();
    }
    ASSERT_TRUE(aw::test::snapshotIs(ended, UpdateState::Cancelled));
    const std::vector<ExpectedEvent> expected = {
        {"job.start", {"kind=install"}},
        {"download.request", {"status=200"}},
        {"download.end", {"path=AshgroveWarden/Content/Paks/base.pak", "outcome=stopped"}},
        {"download.batch.end", {"outcome=cancelled"}},
        {"job.end", {"state=cancelled"}},
    };
    EXPECT_EQ(missingText(test::supportLogLines(folder), expected), "");
}

// A folder nobody may write and a full disk, prepared from the Unix side.
fs::path logFixture(const wchar_t* name)
{
    // getenv gives null for a variable that is not set, so an empty text is passed on in its
    // place.
    const char* unixPath = std::getenv("AW_LOG_FIXTURE");
    return aw::test::hostPath(unixPath != nullptr ? unixPath : "") / name;
}

// What the user sees of a job.
struct Seen {
    UpdateState state;
    std::wstring message;
    std::wstring installed;
    std::wstring latest;
    std::uint64_t files;
    std::uint64_t bytesTotal;
    std::uint64_t bytesDone;
    // Compares member by member, which lets two whole runs be compared as vectors in one
    // expectation.
    friend bool operator==(const Seen&, const Seen&) = default;
};

// The message is taken as the text messageOf makes of the snapshot, so a changed wording counts as
// a difference as well as a changed state.
Seen seen(const UpdateSnapshot& s)
{
    return {s.state,     aw::test::messageOf(s), s.installedVersion, s.latestVersion,
            s.fileCount, s.bytesTotal,           s.bytesDone};
}

// Used by the test library to print a mismatch. The message is wide text, which a narrow stream
// cannot print as text, so its length stands in for it.
std::ostream& operator<<(std::ostream& out, const Seen& s)
{
    return out << "state " << s.state << ", files " << s.files << ", bytes " << s.bytesDone << "/" << s.bytesTotal
               << ", message length " << s.message.size();
}

// Runs the same four jobs first without a log and then once for each way a log can go wrong, and
// requires equal results each time. It also times the calls a window's thread would make, to show
// that none of them waits for the log's writer.
TEST(SupportLogScenario, ALogThatCannotBeWrittenOrStallsChangesNoJobAndNeverHoldsTheWindowsThread)
{
    ServedFeed feed;
    test::publishRelease(feed.folder(), kNew);
    // The same check and install, and a failed one, without a log first.
    const auto runBoth = [&](std::vector<Seen>& out, std::chrono::steady_clock::duration& longest) {
        for (const std::wstring& url : {feed.url(), aw::test::faultUrl("feed/" + feedName(feed) + "/status/404")}) {
            Install install(url);
            for (auto start : {&UpdateController::startCheck, &UpdateController::startInstall}) {
                // The calls the window's thread makes: the start, then a
                // snapshot every few milliseconds until the job rests.
                auto begin = std::chrono::steady_clock::now();
                (install.controller.*start)();
                // Only the call itself is timed; the pauses between snapshots and the job's own
                // running time stay out of the measure.
                longest = std::max(longest, std::chrono::steady_clock::now() - begin);
                const ULONGLONG deadline = ::GetTickCount64() + 60000;
                for (;;) {
                    begin = std::chrono::steady_clock::now();
                    const UpdateSnapshot now = install.controller.snapshot();
                    longest = std::max(longest, std::chrono::steady_clock::now() - begin);
                    // Past the deadline the loop ends with the job still busy, and that state is
                    // then recorded and fails the comparison.
                    if (!isBusy(now.state) || ::GetTickCount64() > deadline) {
                        break;
                    }
                    ::Sleep(5);
                }
                out.push_back(seen(install.controller.snapshot()));
            }
        }
    };
    std::vector<Seen> withoutLog;
    auto unused = std::chrono::steady_clock::duration::zero();
    runBoth(withoutLog, unused);
    ASSERT_EQ(withoutLog.size(), 4u);
    // The baseline must hold a real success and a real failure. Without these checks, runs that
    // all failed in the same way would compare as equal.
    ASSERT_EQ(withoutLog[1].state, UpdateState::GameUpdated) << test::utf8(withoutLog[1].message);
    ASSERT_EQ(withoutLog[3].state, UpdateState::Failed) << test::utf8(withoutLog[3].message);

    const fs::path locked = test::freshSupportLogFolder("scenario-locked");
    const fs::path folderInPlace = test::freshSupportLogFolder("scenario-folder-in-place");
    // A directory with the log file's own name, so opening that name as a file for writing fails.
    fs::create_directories(folderInPlace / kSupportLogFile);
    const fs::path atLimit = test::freshSupportLogFolder("scenario-at-limit");
    // One byte short of the limit, so the first line written takes the file over it and a rotation
    // comes due.
    test::writeFile(atLimit / kSupportLogFile, std::string(kLogRotateBytes - 1, 'x'));
    test::writeFile(atLimit / kPreviousSupportLogFile, "previous");
    const fs::path stalled = test::freshSupportLogFolder("scenario-stalled");
    struct Row {
        const char* name;
        fs::path folder;
        bool stall;
    };
    const Row rows[] = {
        {"read-only folder", logFixture(L"read-only"), false},
        {"locked without sharing", locked, false},
        {"disk full", logFixture(L"disk-full"), false},
        {"a folder in the file's place", folderInPlace, false},
        {"at its size limit, the previous log locked", atLimit, false},
        {"a stalled writer", stalled, true},
    };
    // Share mode 0 makes other opens of this file fail while the handle lives, which is through
    // all the rows.
    aw::UniqueHandle lockedFile(::CreateFileW((locked / kSupportLogFile).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                              nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(lockedFile);
    // Held without sharing, so the previous log can be neither deleted nor replaced, and the
    // rotation cannot rename the current log over it.
    aw::UniqueHandle previousLocked(::CreateFileW((atLimit / kPreviousSupportLogFile).c_str(), GENERIC_READ, 0, nullptr,
                                                  OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(previousLocked);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Manual reset and initially unset: once set it stays set, so the writer passes this wait
        // for each later line as well. It is declared outside the session's block and so outlives
        // the hook that refers to it.
        aw::UniqueHandle release(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        SupportLogOptions options = test::supportLogOptions(row.folder, LogWriting::Queued);
        if (row.stall) {
            // Holds the writer before its write for as long as the jobs run. The event is set just
            // before the session ends, so the writer can go on and the session is not closed with
            // it still held.
            options.beforeWrite = [&release] { ::WaitForSingleObject(release.get(), INFINITE); };
        }
        std::vector<Seen> withLog;
        auto longest = std::chrono::steady_clock::duration::zero();
        {
            SupportLogSession log(std::move(options));
            runBoth(withLog, longest);
            ::SetEvent(release.get());
        }
        // One comparison covers the four jobs: state, message, versions and counts must all match
        // the run without a log.
        EXPECT_EQ(withLog, withoutLog);
        // Measured at well under a millisecond; the bound only says that
        // no call waited on the disk, whose stall here is endless.
        EXPECT_LT(longest, std::chrono::milliseconds(250));
        std::printf("%s: longest call of the window's thread %.3f ms\n", row.name,
                    std::chrono::duration<double, std::milli>(longest).count());
    }
    // The log at its limit could not be renamed and was written on.
    previousLocked.reset();
    // Greater than the limit, from a start of one byte below it, means that at least two bytes
    // were appended to the same file. The previous log keeps its planted text.
    EXPECT_GT(fs::file_size(atLimit / kSupportLogFile), kLogRotateBytes);
    EXPECT_EQ(test::readFile(atLimit / kPreviousSupportLogFile), "previous");
}

}  // namespace
}  // namespace aw::update
