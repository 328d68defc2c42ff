#include "ui/transfer_rate.h"

#include <cmath>

namespace aw {

void TransferRate::reset() noexcept
{
    readings_.clear();
    counted_ = CountedBytes::All;
    moving_ = false;
    startTick_ = 0;
    lastProgressTick_ = 0;
}

void TransferRate::add(std::uint64_t tick, std::uint64_t bytesDone, CountedBytes counted)
{
    if (!readings_.empty() &&
        (counted != counted_ || bytesDone < readings_.back().bytes || tick < readings_.back().tick)) {
        reset();
    }
    counted_ = counted;
    const Reading reading{tick, bytesDone};
    if (!moving_) {
        if (readings_.empty() || bytesDone == readings_.back().bytes) {
            // Waiting for the first bytes (connections, the first request)
            // is no part of the rate: only the latest idle reading is kept.
            readings_.assign(1, reading);
            return;
        }
        moving_ = true;
        startTick_ = readings_.back().tick;
    }
    if (bytesDone > readings_.back().bytes) {
        lastProgressTick_ = tick;
    }
    // A latest reading too close to the one before it gives way to the
    // new one: the window's length in readings stays bounded however often
    // the caller polls.
    const std::size_t count = readings_.size();
    if (count >= 2 && readings_.back().tick - readings_[count - 2].tick < kReadingSpacingMs) {
        readings_.back() = reading;
    } else {
        readings_.push_back(reading);
    }
    while (readings_.size() >= 2 && readings_[1].tick + kRateWindowMs <= tick) {
        readings_.pop_front();
    }
}

TransferEstimate TransferRate::estimate(std::uint64_t bytesTotal) const noexcept
{
    TransferEstimate result;
    if (!moving_ || readings_.size() < 2) {
        return result;
    }
    const Reading& first = readings_.front();
    const Reading& last = readings_.back();
    if (last.tick - startTick_ < kFirstRateMs || last.bytes == first.bytes) {
        return result;
    }
    result.bytesPerSecond =
        static_cast<double>(last.bytes - first.bytes) * 1000.0 / static_cast<double>(last.tick - first.tick);
    if (bytesTotal == 0) {
        return result;
    }
    if (last.bytes >= bytesTotal) {
        result.secondsLeft = 0;
        return result;
    }
    if (last.tick - lastProgressTick_ >= kStallMs) {
        return result;
    }
    const double seconds = std::ceil(static_cast<double>(bytesTotal - last.bytes) / result.bytesPerSecond);
    if (seconds <= static_cast<double>(kLongestTimeLeftSeconds)) {
        result.secondsLeft = static_cast<std::uint64_t>(seconds);
    }
    return result;
}

bool fetchesLessThanBuilt(const aw::update::UpdateSnapshot& snapshot) noexcept
{
    return snapshot.fetchKnown && snapshot.bytesToFetch < snapshot.bytesTotal;
}

DownloadCount downloadCount(const aw::update::UpdateSnapshot& snapshot) noexcept
{
    if (fetchesLessThanBuilt(snapshot)) {
        return {CountedBytes::FromFeed, snapshot.bytesFetched, snapshot.bytesToFetch};
    }
    return {CountedBytes::All, snapshot.bytesDone, snapshot.bytesTotal};
}

void followDownload(TransferRate& rate, const aw::update::UpdateSnapshot& snapshot, std::uint64_t tick)
{
    if (snapshot.state == aw::update::UpdateState::Downloading) {
        const DownloadCount count = downloadCount(snapshot);
        rate.add(tick, count.done, count.counted);
    } else {
        rate.reset();
    }
}

TransferEstimate downloadEstimate(const TransferRate& rate, const aw::update::UpdateSnapshot& snapshot) noexcept
{
    // Readings of the other count against this one's total would mix two
    // downloads' figures.
    const DownloadCount count = downloadCount(snapshot);
    return rate.counted() == count.counted ? rate.estimate(count.total) : TransferEstimate{};
}

}  // namespace aw
