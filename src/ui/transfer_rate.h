// How fast the download in hand goes and how long the rest will take,
// worked out from the bytes the window reads off the engine at each poll.
// Window-free: the caller gives the clock, so any sequence can be played.
#pragma once

#include "update/engine/update_state.h"

#include <cstdint>
#include <deque>
#include <optional>

namespace aw {

// What the update panel shows of the estimate.
struct TransferEstimate {
    double bytesPerSecond = 0;                 // 0: not known yet, or nothing came through a whole window
    std::optional<std::uint64_t> secondsLeft;  // none: rate not known, stalled, or beyond kLongestTimeLeftSeconds

    friend bool operator==(const TransferEstimate&, const TransferEstimate&) = default;
};

// The rate is the bytes of the last five seconds over their time.
inline constexpr std::uint64_t kRateWindowMs = 5000;
// A second of moving bytes before any figure: the first few readings of a
// download say more about when the poll fell than about the line.
inline constexpr std::uint64_t kFirstRateMs = 1000;
// No new bytes for this long and the time left is withheld: while the rate
// sinks towards nothing, the time worked out from it grows without meaning.
inline constexpr std::uint64_t kStallMs = 2000;
// Beyond this a time left tells the player nothing.
inline constexpr std::uint64_t kLongestTimeLeftSeconds = 99 * 3600;

// Which of a download's counts the estimate follows. Bytes built from
// chunks the old files already hold come at the disk's speed, so once the
// engine knows which bytes really come from the feed, only those say how
// fast the line is and how long the rest will take.
enum class CountedBytes {
    All,       // every byte built, copied or fetched
    FromFeed,  // only the bytes fetched
};

// A window of the last five seconds rather than an exponential average: the
// engine's transfers report in bursts and the window's timer drifts under
// load, and bytes over a stretch of time divided by that time is indifferent
// to both, where an average of per-poll rates weighs each poll alike however
// long it was. It also lets a stall take the rate to nothing once the window
// holds no new bytes, where an average only ever nears zero. It keeps about
// one reading per 100 ms of the window.
class TransferRate {
public:
    // Forgets every reading: the next one starts a download of its own.
    void reset() noexcept;

    // A reading: the tick in milliseconds and the bytes the job has done,
    // counted as `counted` says. Fewer bytes than the last reading, an
    // earlier tick or another count mean another measure: the estimate
    // starts over from this reading.
    void add(std::uint64_t tick, std::uint64_t bytesDone, CountedBytes counted = CountedBytes::All);

    // The rate and, for a download of bytesTotal, the time left. Nothing is
    // known until the bytes have moved for kFirstRateMs.
    TransferEstimate estimate(std::uint64_t bytesTotal) const noexcept;

    // The count the readings since the last reset are of.
    CountedBytes counted() const noexcept { return counted_; }

private:
    struct Reading {
        std::uint64_t tick = 0;
        std::uint64_t bytes = 0;
    };

    // Oldest first. The front is the last reading at or before the window's
    // start, the back the latest; all but the latest are at least
    // kReadingSpacingMs apart.
    std::deque<Reading> readings_;
    CountedBytes counted_ = CountedBytes::All;
    bool moving_ = false;                 // bytes came since the reset
    std::uint64_t startTick_ = 0;         // the last reading before the first new bytes
    std::uint64_t lastProgressTick_ = 0;  // the latest reading that brought new bytes

    static constexpr std::uint64_t kReadingSpacingMs = 100;
};

// True once the engine knows that part of the download is built from the
// old files on disk: only then do the panel's words and the estimate treat
// the fetched bytes apart, so any other download looks as it always did.
bool fetchesLessThanBuilt(const aw::update::UpdateSnapshot& snapshot) noexcept;

// What a download's estimate follows: the bytes counted so far and the
// number they go up to.
struct DownloadCount {
    CountedBytes counted = CountedBytes::All;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};
DownloadCount downloadCount(const aw::update::UpdateSnapshot& snapshot) noexcept;

// The window's poll: only a download is measured, and any other state
// forgets it, so the next download starts afresh. The moment the fetched
// bytes become known starts the measure afresh too: the bytes built until
// then say nothing of the line's speed.
void followDownload(TransferRate& rate, const aw::update::UpdateSnapshot& snapshot, std::uint64_t tick);

// The estimate of the download in the snapshot, against the bytes it counts.
TransferEstimate downloadEstimate(const TransferRate& rate, const aw::update::UpdateSnapshot& snapshot) noexcept;

}  // namespace aw
