#include "common/support_log.h"

#include "common/joined_threads.h"
#include "common/launcher_folders.h"
#include "common/unique_resource.h"

#include <windows.h>
#include <knownfolders.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace aw {

namespace {

LogStamp stampNow(LogMode mode)
{
    SYSTEMTIME local{};
    ::GetLocalTime(&local);
    TIME_ZONE_INFORMATION zone{};
    const DWORD zoneId = ::GetTimeZoneInformation(&zone);
    LONG bias = zone.Bias;
    if (zoneId == TIME_ZONE_ID_DAYLIGHT) {
        bias += zone.DaylightBias;
    } else if (zoneId == TIME_ZONE_ID_STANDARD) {
        bias += zone.StandardBias;
    }
    LogStamp stamp;
    stamp.year = local.wYear;
    stamp.month = local.wMonth;
    stamp.day = local.wDay;
    stamp.hour = local.wHour;
    stamp.minute = local.wMinute;
    stamp.second = local.wSecond;
    stamp.millisecond = local.wMilliseconds;
    stamp.utcOffsetMinutes = zoneId == TIME_ZONE_ID_INVALID ? 0 : -static_cast<int>(bias);
    stamp.processId = ::GetCurrentProcessId();
    stamp.mode = mode;
    stamp.threadId = ::GetCurrentThreadId();
    return stamp;
}

std::wstring tempFolder()
{
    wchar_t buffer[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
    if (length == 0 || length > MAX_PATH) {
        return {};
    }
    return std::wstring(buffer, length);
}

// Every folder of the path that is missing, from the top; errors are left
// to the open that follows.
void makeFolders(const std::wstring& folder)
{
    for (std::size_t at = folder.find_first_of(L"\\/", 3); at != std::wstring::npos;
         at = folder.find_first_of(L"\\/", at + 1)) {
        ::CreateDirectoryW(folder.substr(0, at).c_str(), nullptr);
    }
    ::CreateDirectoryW(folder.c_str(), nullptr);
}

}  // namespace

// A rotation waits this long for another process's; after that the file
// grows on and the next line tries again.
constexpr DWORD kRotationLockWaitMs = 50;

// The file work and, in Queued writing, the queue and its writer thread.
class SupportLog {
public:
    explicit SupportLog(SupportLogOptions options) : options_(std::move(options))
    {
        std::wstring folder = options_.folder;
        while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) {
            folder.pop_back();
        }
        path_ = folder + L"\\" + kSupportLogFile;
        previousPath_ = folder + L"\\" + kPreviousSupportLogFile;
        folder_ = std::move(folder);
        if (!options_.installRoot.empty()) {
            addFolder(options_.installRoot, "<game>");
        }
        addFolder(knownFolderPath(&FOLDERID_LocalAppData), "%LOCALAPPDATA%");
        addFolder(knownFolderPath(&FOLDERID_Profile), "%USERPROFILE%");
        addFolder(tempFolder(), "%TEMP%");
    }

    // A folder and its short (8.3) spelling, which some system calls
    // answer with (a temporary folder often comes as C:\Users\ANNABE~1).
    void addFolder(const std::wstring& folder, const char* shortName)
    {
        if (folder.empty()) {
            return;
        }
        redaction_.folders.emplace_back(folder, shortName);
        std::wstring spelling(MAX_PATH, L'\0');
        const DWORD length = ::GetShortPathNameW(folder.c_str(), spelling.data(), MAX_PATH);
        if (length > 0 && length < MAX_PATH) {
            spelling.resize(length);
            if (spelling != folder) {
                redaction_.folders.emplace_back(std::move(spelling), shortName);
            }
        }
    }

    // After construction, before any line: the writer may start only once
    // the object is complete.
    void startWriter()
    {
        if (options_.writing == LogWriting::Queued && !writer_.start([this] { writeQueued(); })) {
            // No thread: the window's lines are dropped rather than written
            // on its own thread.
            noWriter_ = true;
        }
    }

    ~SupportLog()
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
        }
        wake_.notify_all();
        // writer_ is joined by its own destructor, the last member to go
        // first: it is declared last.
    }

    void add(std::string_view event, const LogFields& fields) noexcept
    {
        try {
            std::string line = formatLogLine(stampNow(options_.mode), event, fields.text(redaction_));
            if (options_.writing == LogWriting::Direct) {
                std::lock_guard<std::mutex> hold(directLock_);
                std::vector<std::string> lines;
                lines.push_back(std::move(line));
                writeBatch(lines);
                return;
            }
            std::lock_guard<std::mutex> hold(lock_);
            if (noWriter_ || stopping_ || queue_.size() >= kLogQueueLines) {
                ++unreported_;
                ++dropped_;
                return;
            }
            queue_.push_back(std::move(line));
            wake_.notify_one();
        } catch (...) {
            // Out of memory for a line: it is lost, and only it.
            droppedAtomic_.fetch_add(1);
        }
    }

    // Ends the writer once it has written what is queued, waiting at most
    // `limit`: false when the disk holds it longer.
    bool finish(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> hold(lock_);
        stopping_ = true;
        wake_.notify_all();
        return idle_.wait_for(hold, limit,
                              [this] { return writerEnded_ || noWriter_ || options_.writing == LogWriting::Direct; });
    }

    void flush()
    {
        std::unique_lock<std::mutex> hold(lock_);
        idle_.wait(hold, [this] { return (queue_.empty() && !writing_) || noWriter_; });
    }

    SupportLogCounts counts()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return {written_, dropped_ + droppedAtomic_.load()};
    }

private:
    void writeQueued() noexcept
    {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            wake_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) {
                break;  // stopping, all written
            }
            std::vector<std::string> lines(std::make_move_iterator(queue_.begin()),
                                           std::make_move_iterator(queue_.end()));
            queue_.clear();
            writing_ = true;
            hold.unlock();
            try {
                if (options_.beforeWrite) {
                    options_.beforeWrite();
                }
                writeBatch(lines);
            } catch (...) {
                // Nothing leaves the writer's thread.
            }
            hold.lock();
            writing_ = false;
            idle_.notify_all();
        }
        writing_ = false;
        writerEnded_ = true;
        idle_.notify_all();
    }

    // Appends the lines, rotating where the size calls for it. Opened for
    // each batch and closed after it, so another process of the launcher
    // that rotated the file meanwhile is followed to the new one, and a
    // lock held by another program costs only the lines of its time.
    void writeBatch(std::vector<std::string>& lines)
    {
        std::uint64_t unreported = 0;
        {
            std::lock_guard<std::mutex> hold(lock_);
            unreported = std::exchange(unreported_, 0);
        }
        // Where the lost lines were: a Direct line comes after them; a
        // queued batch was waiting in the queue while they found it full.
        const std::size_t reportAt = options_.writing == LogWriting::Direct ? 0 : lines.size();
        if (unreported > 0) {
            LogFields fields;
            fields.add("lines", unreported);
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(reportAt),
                         formatLogLine(stampNow(options_.mode), "log.dropped", fields.text(redaction_)));
        }
        std::uint64_t written = 0;
        std::uint64_t lost = 0;
        bool reported = false;
        UniqueHandle file = open();
        std::uint64_t size = sizeOf(file.get());
        bool rotationFailed = false;
        for (std::size_t n = 0; n < lines.size(); ++n) {
            const std::string& line = lines[n];
            const bool ok = file && append(file, size, rotationFailed, line);
            if (unreported > 0 && n == reportAt) {
                reported = ok;
            } else if (ok) {
                ++written;
            } else {
                ++lost;
            }
        }
        std::lock_guard<std::mutex> hold(lock_);
        written_ += written;
        dropped_ += lost;
        unreported_ += lost + (reported ? 0 : unreported);
    }

    // One line at the end of the file, rotated first where its size says
    // so; false when the line could not be written.
    bool append(UniqueHandle& file, std::uint64_t& size, bool& rotationFailed, const std::string& line)
    {
        LogWrite decision = decideLogWrite(size, line.size(), rotationFailed);
        if (decision == LogWrite::RotateFirst) {
            file.reset();
            if (!rotate(line.size())) {
                rotationFailed = true;
            }
            file = open();
            if (!file) {
                return false;
            }
            size = sizeOf(file.get());
            decision = decideLogWrite(size, line.size(), rotationFailed);
        }
        DWORD done = 0;
        if (decision != LogWrite::Append ||
            !::WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &done, nullptr)) {
            return false;
        }
        size += done;
        return done == line.size();
    }

    // Renames the file to the previous log. Every launcher process may write
    // the file, so the name is looked at again under a lock they share: a
    // file another process just rotated is not rotated over the previous
    // log a second time. False when the lock was not had in time or the
    // rename failed.
    bool rotate(std::size_t adding)
    {
        const UniqueHandle lock(::CreateMutexW(nullptr, FALSE, L"Local\\AshgroveWardenSupportLogRotation"));
        const DWORD waited = lock ? ::WaitForSingleObject(lock.get(), kRotationLockWaitMs) : WAIT_FAILED;
        if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
            return false;
        }
        // Released before the handle closes: its owner was declared first.
        const auto unlock = scopeExit([&] { ::ReleaseMutex(lock.get()); });
        bool rotated = true;
        WIN32_FILE_ATTRIBUTE_DATA now{};
        if (::GetFileAttributesExW(path_.c_str(), GetFileExInfoStandard, &now)) {
            const std::uint64_t size = (static_cast<std::uint64_t>(now.nFileSizeHigh) << 32) | now.nFileSizeLow;
            if (decideLogWrite(size, adding, false) == LogWrite::RotateFirst) {
                rotated = ::MoveFileExW(path_.c_str(), previousPath_.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
            }
        }
        return rotated;
    }

    UniqueHandle open()
    {
        UniqueHandle file(::CreateFileW(path_.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file && ::GetLastError() == ERROR_PATH_NOT_FOUND) {
            makeFolders(folder_);
            file.reset(::CreateFileW(path_.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
        }
        return file;
    }

    static std::uint64_t sizeOf(HANDLE file)
    {
        LARGE_INTEGER size{};
        if (file == nullptr || !::GetFileSizeEx(file, &size)) {
            return 0;
        }
        return static_cast<std::uint64_t>(size.QuadPart);
    }

    SupportLogOptions options_;
    std::wstring folder_;
    std::wstring path_;
    std::wstring previousPath_;
    LogRedaction redaction_;

    std::mutex directLock_;  // one Direct line at a time
    std::atomic<std::uint64_t> droppedAtomic_{0};

    std::mutex lock_;  // the queue and the counts; never held across file work
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::string> queue_;
    std::uint64_t unreported_ = 0;  // lost lines the file has not been told of yet
    std::uint64_t dropped_ = 0;
    std::uint64_t written_ = 0;
    bool writing_ = false;
    bool writerEnded_ = false;
    bool stopping_ = false;
    bool noWriter_ = false;

    JoinedThreads writer_;
};

namespace {

std::atomic<SupportLog*> theLog{nullptr};
// logEvent calls between their look at theLog and their end: a session
// ends only once none uses its log.
std::atomic<int> callsInFlight{0};
std::atomic<LogEventWatcher*> theWatcher{nullptr};
// How long the end of a session waits for the disk to take what is queued.
constexpr std::chrono::milliseconds kSessionEndWait{1000};

}  // namespace

std::wstring defaultSupportLogDir()
{
    return launcherLocalFolder(L"Logs");
}

SupportLogSession::SupportLogSession(SupportLogOptions options)
{
    if (options.folder.empty()) {
        return;
    }
    try {
        auto log = std::make_unique<SupportLog>(std::move(options));
        SupportLog* expected = nullptr;
        if (theLog.compare_exchange_strong(expected, log.get())) {
            log->startWriter();
            log_ = std::move(log);
        }
    } catch (...) {
        // No memory for a log: the process runs without one.
    }
}

SupportLogSession::~SupportLogSession()
{
    if (!log_) {
        return;
    }
    theLog.store(nullptr);
    // A call that found the log before it went is let finish: in queued
    // writing it only ever takes the queue's lock.
    while (callsInFlight.load() != 0) {
        std::this_thread::yield();
    }
    if (!log_->finish(kSessionEndWait)) {
        // The disk still holds the writer: it and its log are left to end
        // with the process rather than hold the process's end.
        static_cast<void>(log_.release());
    }
}

void SupportLogSession::flush()
{
    if (log_) {
        log_->flush();
    }
}

SupportLogCounts SupportLogSession::counts() const
{
    return log_ ? log_->counts() : SupportLogCounts{};
}

void logEvent(std::string_view event, const LogFields& fields) noexcept
{
    callsInFlight.fetch_add(1);
    if (SupportLog* log = theLog.load()) {
        log->add(event, fields);
    }
    callsInFlight.fetch_sub(1);
    if (LogEventWatcher* watcher = theWatcher.load()) {
        watcher->eventLogged(event, fields);
    }
}

ScopedLogEventWatcher::ScopedLogEventWatcher(LogEventWatcher& watcher) noexcept
    : previous_(theWatcher.exchange(&watcher))
{
}

ScopedLogEventWatcher::~ScopedLogEventWatcher()
{
    theWatcher.store(previous_);
}

bool supportLogOpen() noexcept
{
    return theLog.load() != nullptr;
}

}  // namespace aw
