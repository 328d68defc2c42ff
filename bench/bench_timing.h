// Timing helpers shared by the benchmarks.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

namespace aw::bench {

// Only the difference between two calls is meaningful.
inline double nowMs()
{
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&counter);
    return 1000.0 * static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Needs at least one value; sorts its own copy, so callers keep their round order.
inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // Four values give index 2, the upper middle.
    return values[values.size() / 2];
}

// Runs every contender once a round, each round starting with the next one,
// so that drift of the machine falls on all alike; returns each contender's
// times in round order.
inline std::vector<std::vector<double>> measureRounds(const std::vector<std::function<double()>>& contenders,
                                                      int rounds)
{
    std::vector<std::vector<double>> times(contenders.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < contenders.size(); ++k) {
            const std::size_t which = (static_cast<std::size_t>(round) + k) % contenders.size();
            times[which].push_back(contenders[which]());
        }
    }
    return times;
}

}  // namespace aw::bench
