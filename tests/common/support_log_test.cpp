// The support log: its lines and what is cut out of them, its rotation, and
// that a log which cannot be written costs nothing but its own lines.
#include "common/log_line.h"
#include "common/support_log.h"
#include "common/unique_resource.h"
#include "support/support_log_files.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace aw {
namespace {

namespace fs = std::filesystem;

TEST(LogLine, CarriesLocalTimeWithOffsetProcessModeThreadAndTheEventsFigures)
{
    struct Case {
        int offset;
        LogMode mode;
        std::string expected;
    };
    const Case cases[] = {
        {480, LogMode::Window, "2026-12-14T09:05:07.042+08:00 pid=4242 window tid=77 download.end file=3\r\n"},
        {-330, LogMode::Probe, "2026-12-14T09:05:07.042-05:30 pid=4242 probe tid=77 download.end file=3\r\n"},
        {0, LogMode::Worker, "2026-12-14T09:05:07.042+00:00 pid=4242 worker tid=77 download.end file=3\r\n"},
    };
    for (const Case& c : cases) {
        LogStamp stamp{2026, 12, 14, 9, 5, 7, 42, c.offset, 4242, c.mode, 77};
        EXPECT_EQ(formatLogLine(stamp, "download.end", LogFields().add("file", 3).text()), c.expected);
    }
}

TEST(LogFields, QuoteWhatWouldSplitAndEscapeWhatWouldBreakTheLine)
{
    struct Case {
        LogFields fields;
        std::string expected;
    };
    const Case cases[] = {
        {LogFields().add("status", 206).add("ok", true), "status=206 ok=yes"},
        {LogFields().add("message", L"下载中断。重新检查更新可继续下载。"),
         "message=下载中断。重新检查更新可继续下载。"},
        {LogFields().add("why", "a b").add("empty", ""), "why=\"a b\" empty=\"\""},
        {LogFields().add("x", "line\r\nbreak \"q\""), "x=\"line\\x0D\\x0Abreak \\\"q\\\"\""},
        {LogFields().add("n", std::int64_t{-5}).add("u", std::uint64_t{18446744073709551615ull}),
         "n=-5 u=18446744073709551615"},
        {LogFields().add("pair", std::wstring(L"\U0001F600")), "pair=\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.fields.text(), c.expected);
    }
}

TEST(LogRedaction, ShortensThePlayersFoldersAndCutsUrlsAfterTheirHost)
{
    LogRedaction redaction;
    redaction.folders = {{L"D:\\Games\\Ashgrove", "<game>"},
                         {L"C:\\Users\\Ann\\AppData\\Local", "%LOCALAPPDATA%"},
                         {L"C:\\Users\\Ann\\", "%USERPROFILE%"},
                         {L"", "never"},
                         // A folder may come in any spelling Windows takes.
                         {L"\\\\fs01\\home\\ann", "%HOMESHARE%"},
                         {L"\\\\?\\UNC\\fs02\\profiles\\Bea", "%APPDATA%"},
                         {L"\\\\?\\E:\\Scratch\\", "%TEMP%"},
                         {L"\\\\?\\", "never"},
                         // Names that fold case beyond ASCII.
                         {L"C:\\Users\\Ärger", "<ä>"},
                         {L"C:\\Users\\Наталья", "<н>"},
                         {L"C:\\Users\\σοφία", "<σ>"},
                         {L"C:\\Users\\王", "<王>"}};
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"path=D:\\Games\\Ashgrove\\Engine\\x.pak", "path=<game>\\Engine\\x.pak"},
        {"path=d:/games/ASHGROVE/Engine", "path=<game>/Engine"},
        {"dir=C:\\Users\\Ann\\AppData\\Local\\Temp\\a", "dir=%LOCALAPPDATA%\\Temp\\a"},
        {"dir=C:\\Users\\Ann\\Desktop", "dir=%USERPROFILE%\\Desktop"},
        {"dir=\"C:\\Users\\Ann\"", "dir=\"%USERPROFILE%\""},
        // Another user whose name starts like this one's is not this one.
        {"dir=C:\\Users\\Anna\\x", "dir=C:\\Users\\Anna\\x"},
        {"url=https://updates.example.com:8443/game/x/latest.manifest?k=1 next=1",
         "url=https://updates.example.com:8443/... next=1"},
        {"url=\"https://h/a b\"", "url=\"https://h/... b\""},
        {"host=updates.example.com", "host=updates.example.com"},
        {"url=https://ann:s3cret@updates.example.com/feed/ x", "url=https://updates.example.com/... x"},
        {"https://h", "https://h"},
        // A device prefix names the same folder; the short name stands for
        // the prefix as well, as "\\?\<game>" would name nothing.
        {"path=\\\\?\\C:\\Users\\Ann\\Desktop", "path=%USERPROFILE%\\Desktop"},
        {"path=//?/c:/users/ann/Desktop", "path=%USERPROFILE%/Desktop"},
        {"path=\\\\.\\C:\\Users\\Ann\\AppData\\Local\\x", "path=%LOCALAPPDATA%\\x"},
        {"path=\\??\\D:\\Games\\Ashgrove\\x.pak", "path=<game>\\x.pak"},
        {"path=C:\\Users\\\\Ann\\\\Desktop", "path=%USERPROFILE%\\\\Desktop"},
        {"a=\\\\?\\UNC\\FS01\\Home\\Ann\\Documents b=\\\\fs01\\home\\ann", "a=%HOMESHARE%\\Documents b=%HOMESHARE%"},
        {"a=\\\\fs02\\profiles\\bea\\Roaming b=\\\\?\\unc\\fs02\\Profiles\\BEA", "a=%APPDATA%\\Roaming b=%APPDATA%"},
        {"a=E:\\Scratch\\x b=\\\\?\\e:\\scratch", "a=%TEMP%\\x b=%TEMP%"},
        {"share=\\\\fs01\\home\\annabel\\x", "share=\\\\fs01\\home\\annabel\\x"},
        {"drive=\\\\?\\Z:\\x", "drive=\\\\?\\Z:\\x"},
        // Running text ends a folder wherever a name cannot go on; "." ends
        // it too, also before a longer name (see endsName).
        {"moved to C:\\Users\\Ann. Then (C:\\Users\\Ann), C:\\Users\\Ann, 'C:\\Users\\Ann';",
         "moved to %USERPROFILE%. Then (%USERPROFILE%), %USERPROFILE%, '%USERPROFILE%';"},
        {"C:\\Users\\Ann: C:\\Users\\Ann!\tC:\\Users\\Ann|C:\\Users\\Ann>x",
         "%USERPROFILE%: %USERPROFILE%!\t%USERPROFILE%|%USERPROFILE%>x"},
        {"C:\\Users\\Ann.old\\x C:\\Users\\王。C:\\Users\\王，C:\\Users\\Ann\xC2\xA0x",
         "%USERPROFILE%.old\\x <王>。<王>，%USERPROFILE%\xC2\xA0x"},
        // A longer name is another folder, in any script.
        {"C:\\Users\\Ann-2 C:\\Users\\Ann_b C:\\Users\\Anné C:\\Users\\Ann\xCC\x81 C:\\Users\\Ann~1",
         "C:\\Users\\Ann-2 C:\\Users\\Ann_b C:\\Users\\Anné C:\\Users\\Ann\xCC\x81 C:\\Users\\Ann~1"},
        {"C:\\Users\\王五\\x C:\\Users\\Ärgerlich", "C:\\Users\\王五\\x C:\\Users\\Ärgerlich"},
        // Letter case folds in every script, as Windows compares names.
        {"c:\\users\\ärger\\x C:\\USERS\\ÄRGER", "<ä>\\x <ä>"},
        {"C:\\USERS\\НАТАЛЬЯ\\Desktop c:\\users\\наталья", "<н>\\Desktop <н>"},
        {"C:\\Users\\ΣΟΦΊΑ\\x", "<σ>\\x"},
        // What is not cut is kept byte for byte, also where it is not UTF-8.
        {"\xF0\x9F\x98\x80"
         "C:\\Users\\Ann\xFF\xC3(C:\\Users\\Ann)\xE2\x82",
         "\xF0\x9F\x98\x80%USERPROFILE%\xFF\xC3(%USERPROFILE%)\xE2\x82"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(redactLogText(c.text, redaction), c.expected) << c.text;
    }
}

// A field's value is cut before it is quoted: a folder with a space in its
// name, which quoting escapes, is cut like any other.
TEST(LogRedaction, CutsAFieldsValueBeforeItIsQuoted)
{
    LogRedaction redaction;
    redaction.folders = {{L"C:\\Program Files\\Ashgrove Warden", "<game>"}, {L"C:\\Users\\Ann Smith", "%USERPROFILE%"}};
    const LogFields fields = LogFields()
                                 .add("path", L"C:\\Program Files\\Ashgrove Warden\\Engine\\x.pak")
                                 .add("picked", L"C:\\Users\\Ann Smith\\My Pictures\\a b.png")
                                 .add("why", "disk full");
    EXPECT_EQ(fields.text(redaction),
              R"(path=<game>\Engine\x.pak picked="%USERPROFILE%\\My Pictures\\a b.png" why="disk full")");
    EXPECT_NE(fields.text().find("Ann Smith"), std::string::npos);
    EXPECT_EQ(fields.text(redaction).find("Ann Smith"), std::string::npos);
}

TEST(LogRotation, RenamesBeforeTheLimitAndStopsAtTheHardLimitWhenTheRenameFailed)
{
    struct Case {
        std::uint64_t fileBytes;
        std::uint64_t adding;
        bool rotationFailed;
        LogWrite expected;
    };
    const Case cases[] = {
        {0, 100, false, LogWrite::Append},
        {0, kLogRotateBytes + 1, false, LogWrite::Append},  // one long line in an empty file
        {kLogRotateBytes - 100, 100, false, LogWrite::Append},
        {kLogRotateBytes - 100, 101, false, LogWrite::RotateFirst},
        {kLogRotateBytes, 1, true, LogWrite::Append},
        {kLogHardLimitBytes - 10, 10, true, LogWrite::Append},
        {kLogHardLimitBytes - 10, 11, true, LogWrite::Drop},
        {kLogHardLimitBytes + 5, 1, false, LogWrite::RotateFirst},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decideLogWrite(c.fileBytes, c.adding, c.rotationFailed), c.expected)
            << c.fileBytes << " + " << c.adding;
    }
}

std::string fileText(const fs::path& path)
{
    return test::readFile(path);
}

TEST(SupportLogFile, ALogAtItsLimitBecomesThePreviousLogAndARenameThatFailsIsSkipped)
{
    const fs::path folder = test::freshSupportLogFolder("rotation");
    const std::string full(kLogRotateBytes - 10, 'x');
    test::writeFile(folder / kSupportLogFile, full);
    {
        SupportLogSession log(test::supportLogOptions(folder, LogWriting::Direct));
        logEvent("rotation.first");
        EXPECT_EQ(log.counts().written, 1u);
        EXPECT_EQ(log.counts().dropped, 0u);
    }
    EXPECT_EQ(fileText(folder / kPreviousSupportLogFile), full);
    std::vector<std::string> lines = test::supportLogLines(folder);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(test::eventOf(lines[0]), "rotation.first");

    // The previous log held open without sharing: no rename, the line is
    // written on, and the hard limit caps the file.
    test::writeFile(folder / kSupportLogFile, full);
    {
        UniqueHandle locked(::CreateFileW((folder / kPreviousSupportLogFile).c_str(), GENERIC_READ, 0, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(locked);
        SupportLogSession log(test::supportLogOptions(folder, LogWriting::Direct));
        logEvent("rotation.skipped");
        EXPECT_EQ(log.counts().written, 1u);
        test::writeFile(folder / kSupportLogFile, std::string(kLogHardLimitBytes - 10, 'y'));
        logEvent("rotation.over-the-hard-limit");
        EXPECT_EQ(log.counts().dropped, 1u);
    }
    EXPECT_EQ(fs::file_size(folder / kSupportLogFile), kLogHardLimitBytes - 10);
    EXPECT_EQ(fileText(folder / kPreviousSupportLogFile), full);
    fs::remove(folder / kSupportLogFile);
}

// Another launcher process rotating the same file holds the rename back:
// the file is written on, and rotated once that process is done.
TEST(SupportLogFile, ARotationWaitsForAnotherProcesssAndThenLooksAgain)
{
    const fs::path folder = test::freshSupportLogFolder("rotation-lock");
    const std::string full(kLogRotateBytes - 10, 'x');
    test::writeFile(folder / kSupportLogFile, full);
    UniqueHandle held(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::thread other([&] {
        // The lock as another process would take it: a thread of its own.
        UniqueHandle lock(::CreateMutexW(nullptr, FALSE, L"Local\\AshgroveWardenSupportLogRotation"));
        ::WaitForSingleObject(lock.get(), INFINITE);
        const auto unlock = scopeExit([&] { ::ReleaseMutex(lock.get()); });
        ::SetEvent(held.get());
        ::WaitForSingleObject(done.get(), INFINITE);
    });
    ::WaitForSingleObject(held.get(), INFINITE);
    {
        SupportLogSession log(test::supportLogOptions(folder, LogWriting::Direct));
        logEvent("rotation.held-back");
        EXPECT_FALSE(fs::exists(folder / kPreviousSupportLogFile));
        ::SetEvent(done.get());
        other.join();
        logEvent("rotation.after");
    }
    EXPECT_EQ(fileText(folder / kPreviousSupportLogFile).substr(0, full.size()), full);
    const std::vector<std::string> lines = test::supportLogLines(folder);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(test::eventOf(lines[0]), "rotation.after");
}

// A disk that never takes the queued lines holds the end of the session
// (and of the process) only so long; the lines are lost, not the process.
TEST(SupportLogFile, TheEndOfASessionWaitsForAStalledDiskOnlySoLong)
{
    // Never set and never closed: the writer left behind waits on it until
    // the test program ends.
    static const HANDLE never = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SupportLogOptions options = test::supportLogOptions(test::freshSupportLogFolder("stalled-end"), LogWriting::Queued);
    options.beforeWrite = [] { ::WaitForSingleObject(never, INFINITE); };
    const auto started = std::chrono::steady_clock::now();
    {
        SupportLogSession log(std::move(options));
        logEvent("stalled.line");
        log.counts();
    }
    const auto took = std::chrono::steady_clock::now() - started;
    std::printf("the session's end with the disk stalled: %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_FALSE(supportLogOpen());
}

// A folder nobody can write to and a full disk, prepared from the Unix side.
fs::path logFixture(const wchar_t* name)
{
    const char* unixPath = std::getenv("AW_LOG_FIXTURE");
    return test::hostPath(unixPath != nullptr ? unixPath : "") / name;
}

enum class Obstacle { ReadOnlyFolder, LockedWithoutSharing, DiskFull, FolderInItsPlace };

struct ObstacleCase {
    Obstacle obstacle;
    const char* name;
};

constexpr ObstacleCase kObstacles[] = {
    {Obstacle::ReadOnlyFolder, "read-only folder"},
    {Obstacle::LockedWithoutSharing, "locked without sharing"},
    {Obstacle::DiskFull, "disk full"},
    {Obstacle::FolderInItsPlace, "a folder in the file's place"},
};

// The obstacle in place for its lifetime, and the log's folder.
class PlacedObstacle {
public:
    PlacedObstacle(Obstacle obstacle, const std::string& name)
    {
        switch (obstacle) {
        case Obstacle::ReadOnlyFolder:
            folder_ = logFixture(L"read-only");
            break;
        case Obstacle::DiskFull:
            folder_ = logFixture(L"disk-full");
            break;
        case Obstacle::LockedWithoutSharing:
            folder_ = test::freshSupportLogFolder(name);
            lock_.reset(::CreateFileW((folder_ / kSupportLogFile).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      CREATE_ALWAYS, 0, nullptr));
            break;
        case Obstacle::FolderInItsPlace:
            folder_ = test::freshSupportLogFolder(name);
            fs::create_directories(folder_ / kSupportLogFile / L"inside");
            break;
        }
    }
    const fs::path& folder() const { return folder_; }
    void remove() { lock_.reset(); }

private:
    fs::path folder_;
    UniqueHandle lock_;
};

// Each line costs the caller at most this, whatever the file does: a
// generous bound for a loaded two-core machine, measured in the tens of
// microseconds for a Queued line and about a millisecond for a Direct one.
constexpr auto kLineBound = std::chrono::milliseconds(250);

TEST(SupportLogFile, ALogThatCannotBeWrittenLosesCountedLinesAndNothingElse)
{
    for (const ObstacleCase& c : kObstacles) {
        for (LogWriting writing : {LogWriting::Direct, LogWriting::Queued}) {
            SCOPED_TRACE(std::string(c.name) + (writing == LogWriting::Direct ? " direct" : " queued"));
            PlacedObstacle obstacle(c.obstacle,
                                    std::string("obstacle-") + std::to_string(static_cast<int>(c.obstacle)));
            ASSERT_FALSE(obstacle.folder().empty());
            auto longest = std::chrono::steady_clock::duration::zero();
            SupportLogSession log(test::supportLogOptions(obstacle.folder(), writing));
            for (int i = 0; i < 20; ++i) {
                const auto start = std::chrono::steady_clock::now();
                logEvent("obstacle.line", LogFields().add("n", i));
                longest = std::max(longest, std::chrono::steady_clock::now() - start);
            }
            log.flush();
            EXPECT_LT(longest, kLineBound);
            EXPECT_EQ(log.counts().written, 0u);
            EXPECT_EQ(log.counts().dropped, 20u);
            if (c.obstacle == Obstacle::LockedWithoutSharing) {
                // Once the other program lets go, the log says what it lost.
                obstacle.remove();
                logEvent("obstacle.gone");
                log.flush();
                const std::vector<std::string> lines = test::supportLogLines(obstacle.folder());
                EXPECT_EQ(test::missingEvents(lines, {{"log.dropped", {"lines=20"}}}), std::vector<std::string>{});
                EXPECT_EQ(test::missingEvents(lines, {{"obstacle.gone", {}}}), std::vector<std::string>{});
                EXPECT_EQ(log.counts().written, 1u);
            }
        }
    }
}

TEST(SupportLogFile, AStalledWriterNeverHoldsTheCallerAndTheQueueDropsWhatDoesNotFit)
{
    const fs::path folder = test::freshSupportLogFolder("stalled");
    UniqueHandle release(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    SupportLogOptions options = test::supportLogOptions(folder, LogWriting::Queued);
    options.beforeWrite = [&] { ::WaitForSingleObject(release.get(), INFINITE); };
    constexpr int kLines = 5000;
    auto longest = std::chrono::steady_clock::duration::zero();
    {
        SupportLogSession log(std::move(options));
        for (int i = 0; i < kLines; ++i) {
            const auto start = std::chrono::steady_clock::now();
            logEvent("stalled.line", LogFields().add("n", i).add("path", L"Engine/Content/Paks/base.pak"));
            longest = std::max(longest, std::chrono::steady_clock::now() - start);
        }
        ::SetEvent(release.get());
        log.flush();
        const SupportLogCounts counts = log.counts();
        EXPECT_EQ(counts.written + counts.dropped, static_cast<std::uint64_t>(kLines));
        // The first lines are taken by the writer, which then stalls on
        // them; a queue's worth waits behind them; the rest is dropped.
        EXPECT_GE(counts.written, kLogQueueLines);
        EXPECT_LE(counts.written, 2 * kLogQueueLines);
        logEvent("stalled.after");
        log.flush();
    }
    EXPECT_LT(longest, kLineBound);
    std::printf("longest logEvent call with the writer stalled: %.3f ms\n",
                std::chrono::duration<double, std::milli>(longest).count());
    const std::vector<std::string> lines = test::supportLogLines(folder);
    EXPECT_EQ(test::missingEvents(lines, {{"stalled.line", {"n=0"}},
                                          {"log.dropped", {"lines=" + std::to_string(kLines - lines.size() + 2)}},
                                          {"stalled.after", {}}}),
              std::vector<std::string>{});
}

TEST(SupportLogFile, KeepsNoPathOfTheProfileAndIsMadeWithItsFolders)
{
    const fs::path folder = test::freshSupportLogFolder("made") / L"Launcher" / L"Logs";
    fs::remove_all(folder.parent_path());
    test::TempDir temp;
    {
        SupportLogSession log(test::supportLogOptions(folder, LogWriting::Direct));
        logEvent("paths", LogFields().add("temp", temp.path().wstring()).add("url", L"https://localhost:1/a/b?c"));
    }
    const std::vector<std::string> lines = test::supportLogLines(folder);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("temp=%TEMP%\\aw-test-"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("url=https://localhost:1/..."), std::string::npos) << lines[0];
}

TEST(SupportLogFolder, IsTheLaunchersLogsFolderInLocalAppData)
{
    const std::wstring folder = defaultSupportLogDir();
    ASSERT_FALSE(folder.empty());
    EXPECT_NE(folder.find(L"\\AshgroveWarden\\Launcher\\Logs"), std::wstring::npos);
    EXPECT_EQ(folder.size() - folder.rfind(L"\\AshgroveWarden\\Launcher\\Logs"),
              std::wstring(L"\\AshgroveWarden\\Launcher\\Logs").size());
}

}  // namespace
}  // namespace aw
