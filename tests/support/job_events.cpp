#include "support/job_events.h"

#include "common/support_log.h"

#include <windows.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <string_view>

namespace aw::test {

namespace {

// Enough for a whole install of a few hundred files; older lines go first.
constexpr std::size_t kKeptEvents = 4000;

class EventRecorder final : public aw::LogEventWatcher {
public:
    void eventLogged(std::string_view event, const aw::LogFields& fields) noexcept override
    {
        try {
            std::string line = "tid=" + std::to_string(::GetCurrentThreadId()) + " " + std::string(event);
            const std::string text = fields.text();
            if (!text.empty()) {
                line += " " + text;
            }
            std::lock_guard<std::mutex> hold(lock_);
            if (event == "job.start") {
                latestJobStart_ = serial_;
            }
            events_.push_back(std::move(line));
            ++serial_;
            if (events_.size() > kKeptEvents) {
                events_.pop_front();
            }
        } catch (...) {
            // A test short of memory loses a line of its diagnosis, nothing more.
        }
    }

    std::vector<std::string> since(std::size_t serial)
    {
        std::lock_guard<std::mutex> hold(lock_);
        const std::size_t first = serial_ - events_.size();
        const std::size_t from = serial > first ? std::min(serial - first, events_.size()) : 0;
        return std::vector<std::string>(events_.begin() + static_cast<std::ptrdiff_t>(from), events_.end());
    }

    std::vector<std::string> sinceLatestJobStart()
    {
        std::size_t start = 0;
        {
            std::lock_guard<std::mutex> hold(lock_);
            start = latestJobStart_;
        }
        return since(start);
    }

    std::size_t count()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return serial_;
    }

private:
    std::mutex lock_;
    std::deque<std::string> events_;
    std::size_t serial_ = 0;          // events seen in all
    std::size_t latestJobStart_ = 0;  // the serial of the latest job.start
};

// In place from before main to the process's end, so that every job of
// every test in a program that asserts through this file is recorded.
EventRecorder recorder;
aw::ScopedLogEventWatcher recording(recorder);

}  // namespace

std::vector<std::string> latestJobEvents()
{
    return recorder.sinceLatestJobStart();
}

std::size_t loggedEventCount()
{
    return recorder.count();
}

std::vector<std::string> eventsLoggedSince(std::size_t count)
{
    return recorder.since(count);
}

}  // namespace aw::test
