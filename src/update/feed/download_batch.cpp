#include "update/feed/download_batch.h"

#include "common/joined_threads.h"
#include "common/support_log.h"
#include "update/core/failure.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

namespace aw::update {

namespace {

// How often the waiting job thread looks at the user's cancel request; a
// transfer looks at the batch's own flag between reads.
constexpr auto kCancelPoll = std::chrono::milliseconds(20);

// The lowest failure wins here as in forEachItemInParallel, but the loop is
// its own: the job thread takes no download, so that it can pass a cancel
// on within kCancelPoll while every transfer is in a read; the batch's stop
// is each transfer's cancel flag, so the Interrupted it causes is no
// failure; and progress is summed over the transfers.
class Batch {
public:
    Batch(const FeedSession& session, const std::vector<BatchDownload>& items, const BatchProgress& progress)
        : session_(session), items_(items), progress_(progress), held_(items.size()), failures_(items.size()),
          bytes_(items.size())
    {
    }

    // One transfer's thread: takes the next item until none is left or the
    // batch stops. Nothing leaves it as an exception.
    void work() noexcept
    {
        for (;;) {
            const std::size_t n = next_.fetch_add(1);
            if (n >= items_.size() || stop_.load()) {
                break;
            }
            try {
                const BatchDownload& item = items_[n];
                DownloadOptions options{item.verified, item.build, [this](std::uint64_t bytes) { fetched(bytes); },
                                        item.label};
                options.useStores = item.useStores;
                options.storesMissing = &storesMissing_;
                held_[n] = downloadFile(
                    session_, item.stagingPath, *item.file, stop_,
                    [this, n](std::uint64_t fileBytes) { report(n, fileBytes); }, options);
                report(n, item.file->size);
            } catch (const Interrupted&) {
                // Stopped by the batch: the cause is recorded where it arose.
            } catch (...) {
                std::lock_guard<std::mutex> hold(lock_);
                failures_[n] = std::current_exception();
                stop_.store(true);
            }
        }
        std::lock_guard<std::mutex> hold(lock_);
        ++finished_;
        done_.notify_all();
    }

    // The job thread: waits for every transfer, passing a cancel request on.
    void waitFor(std::size_t workers, const std::atomic<bool>& cancelFlag)
    {
        std::unique_lock<std::mutex> hold(lock_);
        while (finished_ < workers) {
            done_.wait_for(hold, kCancelPoll);
            if (cancelFlag.load()) {
                stop_.store(true);
            }
        }
    }

    std::vector<aw::UniqueHandle> result(const std::atomic<bool>& cancelFlag)
    {
        // The user's cancel is the batch's end, whatever a transfer was doing
        // then: one waiting out a retry's pause stops with the failure that
        // caused the pause, which is no failure of the batch's.
        throwIfCancelled(cancelFlag);
        for (const std::exception_ptr& failure : failures_) {
            if (failure) {
                std::rethrow_exception(failure);
            }
        }
        if (stop_.load() || cancelFlag.load()) {
            throwIfCancelled(cancelFlag);
            // A stop with no failure and no cancel cannot happen; still, never
            // report a batch with missing files as done.
            raiseFailure(FailureKind::DownloadInterrupted);
        }
        return std::move(held_);
    }

    std::uint64_t fetchedBytes()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return fetched_;
    }

    // Stops the batch from the job thread, for a thread that could not start.
    void stop() noexcept { stop_.store(true); }

private:
    void report(std::size_t n, std::uint64_t fileBytes)
    {
        std::lock_guard<std::mutex> hold(lock_);
        total_ += fileBytes;
        total_ -= bytes_[n];
        bytes_[n] = fileBytes;
        // A restarted file may report less than it did; the sum shown never
        // goes back.
        if (total_ > shown_) {
            shown_ = total_;
            progress_(shown_, fetched_);
        }
    }

    void fetched(std::uint64_t bytes)
    {
        std::lock_guard<std::mutex> hold(lock_);
        fetched_ += bytes;
    }

    const FeedSession& session_;
    const std::vector<BatchDownload>& items_;
    const BatchProgress& progress_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stop_{false};
    // A feed of older releases has no stores: once one is missing, no more are asked for.
    std::atomic<bool> storesMissing_{false};
    std::vector<aw::UniqueHandle> held_;  // each written by one thread, read after all joined

    std::mutex lock_;
    std::condition_variable done_;
    std::size_t finished_ = 0;
    std::vector<std::exception_ptr> failures_;
    std::vector<std::uint64_t> bytes_;
    std::uint64_t total_ = 0;
    std::uint64_t shown_ = 0;
    std::uint64_t fetched_ = 0;
};

}  // namespace

std::vector<aw::UniqueHandle> downloadFiles(const FeedSession& session, const std::vector<BatchDownload>& items,
                                            const std::atomic<bool>& cancelFlag, const BatchProgress& progress,
                                            std::size_t transfers)
{
    Batch batch(session, items, progress);
    const ULONGLONG started = ::GetTickCount64();
    std::uint64_t bytes = 0;
    for (const BatchDownload& item : items) {
        bytes += item.file->size;
    }
    logEvent("download.batch", LogFields()
                                   .add("files", static_cast<std::uint64_t>(items.size()))
                                   .add("bytes", bytes)
                                   .add("transfers", static_cast<std::uint64_t>(transfers)));
    {
        aw::JoinedThreads threads;
        const std::size_t wanted = std::clamp<std::size_t>(transfers, 1, std::max<std::size_t>(items.size(), 1));
        // Fewer transfers than asked still download everything; none at all
        // is a failure like any other.
        for (std::size_t t = 0; t < wanted; ++t) {
            if (!threads.start([&batch] { batch.work(); })) {
                break;
            }
        }
        if (threads.count() == 0) {
            logEvent("download.batch.end", LogFields().add("outcome", "no-thread"));
            raiseFailure(FailureKind::JobNotStarted);
        }
        if (threads.count() < wanted) {
            logEvent("download.batch.threads", LogFields().add("started", static_cast<std::uint64_t>(threads.count())));
        }
        try {
            batch.waitFor(threads.count(), cancelFlag);
        } catch (...) {
            // The threads are joined on the way out; they must not run on.
            batch.stop();
            throw;
        }
    }
    const auto logEnd = [&](const char* outcome) {
        logEvent("download.batch.end", LogFields()
                                           .add("outcome", outcome)
                                           .add("fetched", batch.fetchedBytes())
                                           .add("ms", ::GetTickCount64() - started));
    };
    try {
        std::vector<aw::UniqueHandle> held = batch.result(cancelFlag);
        logEnd("ok");
        return held;
    } catch (const Interrupted&) {
        logEnd("cancelled");
        throw;
    } catch (...) {
        logEnd("failed");
        throw;
    }
}

}  // namespace aw::update
