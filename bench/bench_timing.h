// Timing helpers shared by the benchmarks.
#pragma once

#include <windows.h>

#include <algorithm>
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

}  // namespace aw::bench
