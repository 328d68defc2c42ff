// What tests see and change of the engine's reading of files: which files a
// job read to hash them (one that should have trusted its record of
// verified files reads none), and identities that miss a change.
#pragma once

#include "support/file_event_watch.h"
#include "update/core/durable_steps.h"
#include "update/core/file_identity.h"

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>

namespace aw::test {

// Put in place with ScopedDurableStepWatcher.
class FileReadCount final : public aw::update::DurableStepWatcher {
public:
    void stepTaken() override {}
    void fileRead(HANDLE file, std::uint64_t bytes) override;

    // Bytes read from the files among `files`, or from any file.
    std::uint64_t bytesReadOf(const std::set<FileId>& files) const;
    std::uint64_t bytesRead() const;

private:
    mutable std::mutex mutex_;
    std::map<FileId, std::uint64_t> bytes_;
};

// A file system whose times missed a change, as a write in the clock tick
// of the last one leaves them: every identity of a file read after the
// first is reported as that first one. Put in place with
// ScopedFileIdentityWatcher.
class FrozenIdentities final : public aw::update::FileIdentityWatcher {
public:
    void identityRead(HANDLE file, aw::update::FileIdentity& identity) override;

private:
    std::mutex mutex_;
    std::map<std::array<unsigned char, 16>, aw::update::FileIdentity> seen_;
};

}  // namespace aw::test
