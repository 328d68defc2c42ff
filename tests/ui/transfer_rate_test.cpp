// The download's rate and time left, worked out from readings played at
// chosen ticks: what is known when, how fast a change shows, and what a
// stall, a new job, bytes going back or the bytes that really come from the
// feed becoming known do to the estimate.
#include "ui/transfer_rate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

namespace aw {
namespace {

using namespace aw::update;

// One reading at which the estimate is checked. An empty secondsLeft asserts that no time left is
// offered, which is different from 0, the answer once no bytes remain.
struct Expected {
    std::uint64_t tick;
    double bytesPerSecond;  // 0: not known
    std::optional<std::uint64_t> secondsLeft;
};

struct Sequence {
    const char* what;
    // Must not be empty, as the loop takes the step number modulo its size.
    std::vector<std::uint64_t> steps;  // the gaps between readings, repeated
    // The job's bytes at a tick; none while no download runs.
    std::function<std::optional<std::uint64_t>(std::uint64_t)> bytesAt;
    std::uint64_t bytesTotal;
    std::vector<Expected> expected;  // in tick order, each on a reading
    // What the engine says at a tick of the bytes that really come from the
    // feed; none: it never knows.
    std::function<void(std::uint64_t, UpdateSnapshot&)> fetch = {};
};

// Most sequences share this total, so their seconds are (kTotal - bytes) / rate, rounded up:
// 1,050,000 bytes at 1e6 a second leave 98.95 s, expected as 99, and 5,850,000 leave 94.15 s,
// expected as 95.
constexpr std::uint64_t kTotal = 100'000'000;

TEST(TransferRate, SequencesOfReadings)
{
    // The rates are worked out over the last 5 s of readings, or over the time since the first
    // usable one while that is shorter. In the ramp at 12500 the window starts at 7500: 2.5 s at 1
    // MB/s and 2.5 s at 4 MB/s make 12.5 MB, which over 5 s is 2.5e6.
    const Sequence sequences[] = {
        {"a steady megabyte a second: nothing in the first second, then the rate and the rest over it",
         {150},
         [](std::uint64_t t) { return t * 1000; },
         kTotal,
         {{0, 0, {}}, {900, 0, {}}, {1050, 1e6, 99}, {30000, 1e6, 70}}},
        {"the wait for the first bytes is no part of the rate",
         {150},
         [](std::uint64_t t) { return t < 3000 ? 0 : (t - 3000) * 1000; },
         kTotal,
         {{2850, 0, {}}, {3900, 0, {}}, {4050, 1e6, 99}}},
        {"uneven polls, some far closer than the spacing kept, measure the same line",
         {16, 384, 40, 160},
         [](std::uint64_t t) { return t * 1000; },
         kTotal,
         {{1200, 1e6, 99}, {6000, 1e6, 94}, {60000, 1e6, 40}}},
        {"a ramp from 1 to 4 MB/s shows half-way after 2.5 s and whole after the window",
         {100},
         [](std::uint64_t t) { return t < 10000 ? t * 1000 : 10'000'000 + (t - 10000) * 4000; },
         kTotal,
         {{10000, 1e6, 90}, {12500, 2.5e6, 32}, {15000, 4e6, 18}, {20000, 4e6, 13}}},
        {"a stall: the rate sinks over the window, the time left goes after 2 s, nothing after 5 s; new bytes "
         "come back in slowly",
         {100},
         [](std::uint64_t t) {
             // Stands at 20 MB from 10000 to 20000. At 11000 the window still holds the 8 MB that
             // came since 6000, so 1.6e6; at 21000 it holds 2 MB of new bytes and four seconds of
             // stall, so 4e5.
             return t < 10000 ? t * 2000 : t < 20000 ? 20'000'000 : 20'000'000 + (t - 20000) * 2000;
         },
         kTotal,
         {{10000, 2e6, 40},
          {11000, 1.6e6, 50},
          {11900, 1.24e6, 65},
          {12000, 1.2e6, {}},
          {15000, 0, {}},
          {19900, 0, {}},
          {21000, 4e5, 195}}},
        {"bytes going down are another job, measured afresh",
         {150},
         [](std::uint64_t t) { return t < 6000 ? t * 1000 : (t - 6000) * 500; },
         kTotal,
         {{5850, 1e6, 95}, {6000, 0, {}}, {6900, 0, {}}, {7050, 5e5, 199}}},
        {"a download after an install starts from nothing",
         {150},
         [](std::uint64_t t) -> std::optional<std::uint64_t> {
             if (t < 5000) {
                 return t * 1000;
             }
             // No download for one second, played as Installing; the readings before it must not
             // feed the rate of the next job.
             if (t < 6000) {
                 return std::nullopt;
             }
             return (t - 6000) * 2000;
         },
         kTotal,
         {{4950, 1e6, 96}, {5100, 0, {}}, {6900, 0, {}}, {7050, 2e6, 49}}},
        {"every byte in while the job still runs: nothing left to wait for",
         {150},
         [](std::uint64_t t) { return std::min<std::uint64_t>(t * 1000, 2'000'000); },
         2'000'000,
         {{1950, 1e6, 1}, {3000, 2e6 / 3.0, 0}}},
        {"longer than 99 hours: the rate alone",
         {150},
         [](std::uint64_t t) { return t * 1000; },
         356'410'000'000ull,
         {{1050, 1e6, {}}, {30000, 1e6, 356'380}}},
        {"no total yet: the rate alone", {150}, [](std::uint64_t t) { return t * 1000; }, 0, {{1050, 1e6, {}}}},
        {"once the fetched bytes are known only they count: a second of nothing, then their rate and the time "
         "their rest takes, however fast the disk builds the others",
         {150},
         [](std::uint64_t t) { return t < 6000 ? t * 1000 : t * 1000 + (t - 6000) * 10000; },
         kTotal,
         {{5850, 1e6, 95}, {6000, 0, {}}, {6900, 0, {}}, {7050, 1e6, 9}, {12000, 1e6, 4}},
         [](std::uint64_t t, UpdateSnapshot& s) {
             // Until 6000 the built bytes are measured, from then on the fetched ones, and the
             // switch drops the earlier readings. At 7050, 8.95 MB of the 16 MB remain at 1e6 a
             // second, hence 9 s, although the built bytes grow by 11 MB a second.
             if (t >= 6000) {
                 s.fetchKnown = true;
                 s.bytesToFetch = 16'000'000;
                 s.bytesFetched = std::min<std::uint64_t>(t * 1000, s.bytesToFetch);
             }
         }},
        {"known to fetch every byte: measured on as if never known",
         {150},
         [](std::uint64_t t) { return t * 1000; },
         kTotal,
         {{5850, 1e6, 95}, {6000, 1e6, 94}, {6150, 1e6, 94}},
         [](std::uint64_t t, UpdateSnapshot& s) {
             // The fetched count takes over at the same value as the built count and with the same
             // total, so the rate carries on at 6000 without a silent second.
             if (t >= 6000) {
                 s.fetchKnown = true;
                 s.bytesToFetch = kTotal;
                 s.bytesFetched = s.bytesDone;
             }
         }},
        {"nothing to fetch: no rate and no time, however fast the bytes are built",
         {150},
         [](std::uint64_t t) { return t * 5000; },
         kTotal,
         {{1050, 0, {}}, {10050, 0, {}}},
         [](std::uint64_t, UpdateSnapshot& s) { s.fetchKnown = true; }},
    };
    for (const Sequence& sequence : sequences) {
        SCOPED_TRACE(sequence.what);
        // Fresh for each sequence; within one it keeps the readings from check to check.
        TransferRate rate;
        std::uint64_t tick = 0;
        std::size_t step = 0;
        for (const Expected& expected : sequence.expected) {
            UpdateSnapshot snapshot;
            for (;;) {
                snapshot = UpdateSnapshot{};
                const std::optional<std::uint64_t> bytes = sequence.bytesAt(tick);
                snapshot.state = bytes ? UpdateState::Downloading : UpdateState::Installing;
                snapshot.bytesDone = bytes.value_or(0);
                snapshot.bytesTotal = sequence.bytesTotal;
                if (sequence.fetch) {
                    sequence.fetch(tick, snapshot);
                }
                followDownload(rate, snapshot, tick);
                // Not ==, so that a tick missing from the steps ends the loop and fails the
                // assertion below instead of running on forever.
                if (tick >= expected.tick) {
                    break;
                }
                tick += sequence.steps[step++ % sequence.steps.size()];
            }
            ASSERT_EQ(tick, expected.tick) << "no reading at that tick";
            const TransferEstimate estimate = downloadEstimate(rate, snapshot);
            // The tolerance is relative, so an expected 0 allows no deviation at all: an unknown
            // rate must be exactly 0.
            EXPECT_NEAR(estimate.bytesPerSecond, expected.bytesPerSecond, 1e-6 * expected.bytesPerSecond)
                << "at " << tick;
            EXPECT_EQ(estimate.secondsLeft, expected.secondsLeft) << "at " << tick;
            // Moves past the reading just checked, so the next round does not feed the same tick a
            // second time.
            tick += sequence.steps[step++ % sequence.steps.size()];
        }
    }
}

}  // namespace
}  // namespace aw
