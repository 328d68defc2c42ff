// The one translation unit that knows the build's minimum game release, so
// that changing it recompiles nothing else.
#include "update/install/release_floor.h"

#include "update/core/failure.h"
#include "update/core/file_operations.h"
#include "update/core/small_file.h"
#include "update/core/state_directory.h"
#include "update/install/minimum_game_release.h"

#include <string_view>

namespace aw::update {

const std::uint64_t kMinimumGameRelease = AW_MINIMUM_GAME_RELEASE;

namespace {

// Twenty digits and a line feed hold any release number.
constexpr std::uint64_t kMaxFloorBytes = 32;

std::uint64_t recordedFloor(const std::wstring& installRoot)
{
    const std::wstring path = statePath(installRoot, kReleaseFloorRecord, false);
    // 0 for a missing record too.
    const std::uint64_t size = fileSizeOrZero(path);
    if (size == 0 || size > kMaxFloorBytes) {
        return 0;
    }
    const std::string text = readSmallFile(path, kMaxFloorBytes);
    std::string_view digits(text);
    if (digits.empty() || digits.back() != '\n') {
        return 0;
    }
    digits.remove_suffix(1);
    try {
        return parseDecimalU64(digits);
    } catch (const Failure&) {
        return 0;
    }
}

}  // namespace

std::uint64_t gameReleaseFloor(const std::wstring& installRoot)
{
    const std::uint64_t recorded = recordedFloor(installRoot);
    return recorded > kMinimumGameRelease ? recorded : kMinimumGameRelease;
}

void raiseGameReleaseFloor(const std::wstring& installRoot, std::uint64_t release)
{
    if (release <= recordedFloor(installRoot)) {
        return;
    }
    writeStateFile(installRoot, kReleaseFloorRecord, std::to_string(release) + "\n");
}

void checkGameReleaseFloor(const ReleaseManifest& candidate, std::uint64_t floor)
{
    if (candidate.releaseNumber < floor) {
        raiseFailure(FailureKind::FeedReleaseOlder);
    }
}

}  // namespace aw::update
