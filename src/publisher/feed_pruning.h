// Removing from a feed what no kept release names: store files, their chunk
// indexes, history manifests older than those kept, and the leftovers of an
// interrupted publish. Kept are the latest game and launcher manifests and
// the newest keep - 1 history manifests of each kind. Every kept manifest
// is read by the launcher's own parser first; one that cannot be read
// stops the prune before anything is removed, so nothing goes on a guess.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace aw::publisher {

struct PruneResult {
    std::size_t filesRemoved = 0;
    std::uint64_t bytesFreed = 0;
};

// Told each file as it goes (or, in a dry run, would go): its name in the
// feed ("files/<sha256>", "history/game-3.manifest") and its size.
using PrunedFile = std::function<void(const std::wstring& name, std::uint64_t bytes)>;

// Removes what releases older than the kept ones alone name; in a dry run
// only tells. `keep` is at least 1. Throws PublishError or the engine's Failure.
PruneResult pruneFeed(const std::wstring& feedFolder, std::uint64_t keep, bool dryRun, const PrunedFile& pruned);

}  // namespace aw::publisher
