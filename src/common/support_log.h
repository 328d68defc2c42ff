// The support log: one plain UTF-8 file in the player's own folder, one line
// per event of any layer, that a player can send when something failed. It
// never stands in anything's way: a log that cannot be opened, written or
// rotated loses lines (counted), never a job's time or outcome, and the
// window's thread only ever puts a line in a small queue.
#pragma once

#include "common/log_line.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace aw {

inline constexpr wchar_t kSupportLogFile[] = L"launcher.log";
inline constexpr wchar_t kPreviousSupportLogFile[] = L"launcher.previous.log";
// Lines waiting for the writer thread; a line that finds the queue full is
// dropped and counted, and the count is written once there is room again.
inline constexpr std::size_t kLogQueueLines = 256;

// %LOCALAPPDATA%\AshgroveWarden\Launcher\Logs; empty when the known folder
// is not available.
std::wstring defaultSupportLogDir();

enum class LogWriting {
    Queued,  // the window: a writer thread of its own does the file work
    Direct,  // the brief modes: each line written before the call returns
};

struct SupportLogOptions {
    std::wstring folder;  // empty: no log at all
    LogMode mode = LogMode::Window;
    LogWriting writing = LogWriting::Queued;
    // Written "<game>" wherever a line names it.
    std::wstring installRoot;
    // Called by the writer before it writes each batch of lines: a test
    // holds the writer here to stand for a disk that does not answer.
    std::function<void()> beforeWrite;
};

struct SupportLogCounts {
    std::uint64_t written = 0;
    std::uint64_t dropped = 0;
};

class SupportLog;

// The process's support log, from its construction to its end: made at the
// process's entry before any thread that logs starts, and ended after the
// last of them was joined. One at a time; a second one logs nothing.
class SupportLogSession {
public:
    explicit SupportLogSession(SupportLogOptions options);
    // Writes what is queued and joins the writer.
    ~SupportLogSession();
    SupportLogSession(const SupportLogSession&) = delete;
    SupportLogSession& operator=(const SupportLogSession&) = delete;

    // Waits until the writer has taken every queued line (tests).
    void flush();
    SupportLogCounts counts() const;

private:
    std::unique_ptr<SupportLog> log_;
};

// Any thread. Never throws, never waits on the disk in Queued writing; does
// nothing while no session is open.
void logEvent(std::string_view event, const LogFields& fields = {}) noexcept;
bool supportLogOpen() noexcept;

// For tests: sees every event logged in the process, with or without a
// session, on the thread that logs it, so that a failed assertion can show
// what the job it waited for did.
class LogEventWatcher {
public:
    virtual ~LogEventWatcher() = default;
    virtual void eventLogged(std::string_view event, const LogFields& fields) noexcept = 0;
};

// Puts a watcher in place for its own lifetime; set up before any thread
// that logs starts and removed after the last was joined.
class ScopedLogEventWatcher {
public:
    explicit ScopedLogEventWatcher(LogEventWatcher& watcher) noexcept;
    ~ScopedLogEventWatcher();
    ScopedLogEventWatcher(const ScopedLogEventWatcher&) = delete;
    ScopedLogEventWatcher& operator=(const ScopedLogEventWatcher&) = delete;

private:
    LogEventWatcher* previous_;
};

// For a line on a way that must not be left, such as an undo or a rollback:
// the fields are made inside the call, so that not even a lack of memory
// for them can leave it.
template <typename Fill>
void logEventWith(std::string_view event, Fill&& fill) noexcept
{
    try {
        LogFields fields;
        fill(fields);
        logEvent(event, fields);
    } catch (...) {
    }
}

}  // namespace aw
