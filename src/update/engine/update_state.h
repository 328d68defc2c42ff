// What the window knows of the update engine: the state numbers and the
// copy of the controller's published fields it draws from. Values only, so
// the interface can include it without the engine's threads and locks.
#pragma once

#include "update/core/failure.h"

#include <cstdint>
#include <optional>
#include <string>

namespace aw::update {

enum class UpdateState : std::int32_t {
    NotChecked = 0,
    Recovering = 1,
    Checking = 2,
    UpdateAvailable = 3,
    Downloading = 4,
    Installing = 5,
    UpToDate = 6,
    GameUpdated = 7,
    Cancelled = 8,
    Failed = 9,
    FeedNotConfigured = 10,
    LauncherRestartPending = 11,
};

// The state as the support log names it ("game-updated").
inline const char* updateStateName(UpdateState state) noexcept
{
    switch (state) {
    case UpdateState::NotChecked:
        return "not-checked";
    case UpdateState::Recovering:
        return "recovering";
    case UpdateState::Checking:
        return "checking";
    case UpdateState::UpdateAvailable:
        return "update-available";
    case UpdateState::Downloading:
        return "downloading";
    case UpdateState::Installing:
        return "installing";
    case UpdateState::UpToDate:
        return "up-to-date";
    case UpdateState::GameUpdated:
        return "game-updated";
    case UpdateState::Cancelled:
        return "cancelled";
    case UpdateState::Failed:
        return "failed";
    case UpdateState::FeedNotConfigured:
        return "feed-not-configured";
    case UpdateState::LauncherRestartPending:
        return "launcher-restart-pending";
    }
    return "unknown";
}

// A job thread is working in exactly these states.
inline bool isBusy(UpdateState state) noexcept
{
    return state == UpdateState::Recovering || state == UpdateState::Checking || state == UpdateState::Downloading ||
           state == UpdateState::Installing;
}

// The states in which a cancel request counts: a check or a download. The
// recovery and the installing phase never look at the flag, so the window
// offers no cancel there and an error after a request is a real failure.
inline bool isCancellable(UpdateState state) noexcept
{
    return state == UpdateState::Checking || state == UpdateState::Downloading;
}

struct UpdateSnapshot {
    UpdateState state = UpdateState::NotChecked;
    std::wstring installedVersion;
    std::wstring latestVersion;
    // What went wrong, in Failed; the interface puts it in words.
    std::optional<Failure> failure;
    std::wstring launcherVersion;
    std::wstring latestLauncherVersion;
    bool launcherUpdateIncluded = false;
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
    std::uint64_t fileCount = 0;
    // While Downloading: of bytesTotal, what really comes from the feed,
    // known once the chunks the old files already hold have been found
    // (the rest is built from them on disk), and how much of it has come.
    bool fetchKnown = false;
    std::uint64_t bytesToFetch = 0;
    std::uint64_t bytesFetched = 0;
    // The check in hand reads every game file (the player asked to verify
    // them), so it takes as long as reading the game does.
    bool verifyingFiles = false;

    friend bool operator==(const UpdateSnapshot&, const UpdateSnapshot&) = default;
};

// What startLauncherUpdate did: nothing (no launcher waits), started the
// worker, or failed.
struct LauncherHandover {
    bool started = false;
    std::optional<Failure> failure;
};

}  // namespace aw::update
