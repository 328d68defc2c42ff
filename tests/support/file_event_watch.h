// The flushes and renames of the engine, judged: a kill keeps the system's
// cache, so a file renamed before it was flushed survives every crash test
// and still comes back empty after a power cut.
#pragma once

#include "update/core/durable_steps.h"

#include <windows.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace aw::test {

// A file by its identity, whatever its names: volume and file index.
using FileId = std::tuple<DWORD, DWORD, DWORD>;

// The identity of the file at `path`; all zero when it cannot be opened.
FileId fileIdOf(const std::filesystem::path& path);

// The identities of every file under `folder`.
std::set<FileId> fileIdsUnder(const std::filesystem::path& folder);

// Put in place with ScopedDurableStepWatcher. The rule it judges: every
// rename is written through, and every renamed file that was not durable
// already (`durable`: files an earlier process wrote and flushed, or found)
// was flushed before its rename.
class FileEventWatch final : public aw::update::DurableStepWatcher {
public:
    explicit FileEventWatch(std::set<FileId> durable = {}) : durable_(std::move(durable)) {}

    void stepTaken() override {}
    void fileFlushed(HANDLE file) override;
    void fileRenamed(HANDLE file, const std::wstring& target, bool writeThroughAsked) override;

    // One line for each rename that broke the rule; empty when all held.
    std::vector<std::string> faults() const;
    // The new names of the renames seen, in order.
    std::vector<std::wstring> renamedTo() const;

private:
    mutable std::mutex mutex_;
    std::set<FileId> durable_;
    std::set<FileId> flushed_;
    std::vector<std::string> faults_;
    std::vector<std::wstring> renamedTo_;
};

}  // namespace aw::test
