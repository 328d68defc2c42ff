/*
 * Picks the process mode and reads handle values by comparing the start of the command-line tail.
 */
#include "common/command_line.h"

#include <limits>

namespace aw {

namespace {

constexpr std::size_t kMaxHandleDigits = 19;
// Nineteen digits never reach 2^64, so a parsed value cannot overflow.
static_assert(9999999999999999999ull < std::numeric_limits<std::uint64_t>::max());

}  // namespace

std::uint64_t parseHandleArgument(std::wstring_view tail, std::wstring_view option)
{
    // The <= also refuses an option with no digits after it.
    if (tail.size() <= option.size() || tail.substr(0, option.size()) != option) {
        return 0;
    }
    const std::wstring_view digits = tail.substr(option.size());
    if (digits.size() > kMaxHandleDigits) {
        return 0;
    }
    std::uint64_t value = 0;
    for (wchar_t c : digits) {
        if (c < L'0' || c > L'9') {
            return 0;
        }
        // For "12": 0 * 10 + 1 = 1, then 1 * 10 + 2 = 12.
        value = value * 10 + static_cast<std::uint64_t>(c - L'0');
    }
    return value;
}

LauncherMode selectLauncherMode(std::wstring_view tail)
{
    if (tail == kProbeOption) {
        return LauncherMode::HeadsetProbe;
    }
    // Only a prefix is compared, since a number follows; the digits are not checked here.
    if (tail.substr(0, std::wstring_view(kWorkerOption).size()) == kWorkerOption) {
        return LauncherMode::ReplacementWorker;
    }
    return LauncherMode::Window;
}

}  // namespace aw
