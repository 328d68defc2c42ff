// Which files the engine read to hash them, and how many bytes of each: a
// job that should have trusted its record of verified files reads none.
#pragma once

#include "support/file_event_watch.h"
#include "update/core/durable_steps.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <set>

namespace aw::test {

// Put in place with ScopedDurableStepWatcher.
class FileReadCount final : public aw::update::DurableStepWatcher {
public:
    void stepTaken() override {}
    void fileRead(void* file, std::uint64_t bytes) override;

    // Bytes read from the files among `files`, or from any file.
    std::uint64_t bytesReadOf(const std::set<FileId>& files) const;
    std::uint64_t bytesRead() const;

private:
    mutable std::mutex mutex_;
    std::map<FileId, std::uint64_t> bytes_;
};

}  // namespace aw::test
