// forEachItemInParallel: each item once, the lowest failure thrown whatever
// order the threads failed in, and a stop that starts no more items.
#include "common/parallel_items.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace aw {
namespace {

struct ItemFailed {
    std::size_t index;
};

// Far beyond any wait a loaded machine makes: it only keeps a case from
// hanging where fewer threads started than the order it sets up needs, and
// the lowest failure must still be thrown then.
constexpr ULONGLONG kOrderWaitMs = 10000;

void waitUntilSet(const std::atomic<bool>& flag)
{
    const ULONGLONG started = ::GetTickCount64();
    while (!flag.load() && ::GetTickCount64() - started < kOrderWaitMs) {
        std::this_thread::yield();
    }
}

TEST(ForEachItemInParallel, ThrowsTheLowestFailureWhateverOrderTheyFailIn)
{
    const struct {
        const char* name;
        std::size_t count;
        std::size_t threads;
        // Each failing index, and the index whose failure it waits for
        // first (itself: none), which sets the order they fail in.
        std::map<std::size_t, std::size_t> failures;
        std::size_t thrown;
    } cases[] = {
        {"one failure", 40, 4, {{17, 17}}, 17},
        {"the first item", 40, 4, {{0, 0}}, 0},
        {"the last item", 40, 4, {{39, 39}}, 39},
        {"a higher one fails first", 12, 4, {{1, 3}, {3, 3}}, 1},
        {"a lower one fails first", 12, 4, {{1, 1}, {3, 1}}, 1},
        {"three, highest first", 12, 4, {{2, 5}, {5, 9}, {9, 9}}, 2},
        {"one thread: in order", 12, 1, {{2, 2}, {5, 5}}, 2},
        {"more threads than items", 3, 8, {{1, 2}, {2, 2}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::atomic<bool>> failed(c.count);
        std::vector<std::atomic<int>> runs(c.count);
        std::atomic<bool> stop{false};
        try {
            forEachItemInParallel(c.count, c.threads, stop, [&](std::size_t i) {
                ++runs[i];
                const auto failure = c.failures.find(i);
                if (failure == c.failures.end()) {
                    return;
                }
                if (failure->second != i) {
                    waitUntilSet(failed[failure->second]);
                }
                failed[i].store(true);
                throw ItemFailed{i};
            });
            ADD_FAILURE() << "nothing thrown";
        } catch (const ItemFailed& thrown) {
            EXPECT_EQ(thrown.index, c.thrown);
        }
        EXPECT_TRUE(stop.load()) << "a failure stops the others";
        for (std::size_t i = 0; i < c.count; ++i) {
            EXPECT_LE(runs[i].load(), 1) << i;
            // Every item below the one thrown ran: the same answer as one thread alone.
            if (i <= c.thrown) {
                EXPECT_EQ(runs[i].load(), 1) << i;
            }
        }
    }
}

TEST(ForEachItemInParallel, RunsEachItemOnceOnAtMostTheThreadsAsked)
{
    const struct {
        std::size_t count;
        std::size_t threads;
    } cases[] = {{0, 4}, {1, 4}, {3, 8}, {500, 1}, {500, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " items on " << c.threads << " threads");
        const auto runs = std::make_unique<std::atomic<int>[]>(c.count + 1);
        std::mutex lock;
        std::set<std::thread::id> workers;
        std::atomic<bool> stop{false};
        forEachItemInParallel(c.count, c.threads, stop, [&](std::size_t i) {
            ++runs[i];
            const std::lock_guard<std::mutex> hold(lock);
            workers.insert(std::this_thread::get_id());
        });
        EXPECT_FALSE(stop.load());
        for (std::size_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(runs[i].load(), 1) << i;
        }
        EXPECT_LE(workers.size(), std::min(c.threads, c.count));
        if (c.threads == 1 && c.count > 0) {
            EXPECT_EQ(workers, std::set<std::thread::id>{std::this_thread::get_id()}) << "the calling thread alone";
        }
    }
}

// A stop set by an item, with no failure, starts no further item and throws
// nothing; set before the call, no item starts at all.
TEST(ForEachItemInParallel, StartsNoItemOnceStopped)
{
    for (const std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
        SCOPED_TRACE(threads);
        constexpr std::size_t kCount = 200;
        constexpr std::size_t kStopAt = 10;
        std::atomic<std::size_t> started{0};
        std::atomic<std::size_t> highest{0};
        std::atomic<bool> stop{false};
        forEachItemInParallel(kCount, threads, stop, [&](std::size_t i) {
            ++started;
            std::size_t seen = highest.load();
            while (i > seen && !highest.compare_exchange_weak(seen, i)) {
            }
            if (i == kStopAt) {
                stop.store(true);
            }
            // A thread that took a later item holds it until the stop, so
            // none can run on through several before it is seen.
            if (i > kStopAt) {
                waitUntilSet(stop);
            }
        });
        // Each other thread may have taken one more item before the stop.
        EXPECT_LE(highest.load(), kStopAt + threads - 1);
        EXPECT_LE(started.load(), kStopAt + threads);
        EXPECT_GE(started.load(), kStopAt + 1);
    }

    std::atomic<bool> stop{true};
    bool ran = false;
    forEachItemInParallel(5, 4, stop, [&](std::size_t) { ran = true; });
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace aw
