// What says, without reading a byte, that a file is still the one a digest
// was taken of: where it lives, its size, its times and, where the volume
// keeps a change journal, its last journal entry. Read through an open
// handle, so that it describes the very file that handle reads.
//
// What it sees: a file replaced, moved over or re-created (its id), resized,
// or written by a program that leaves the times alone. What it cannot see
// without a USN: a program that put the times back after writing, with
// SetFileInformationByHandle(FileBasicInfo) through a handle that may only
// write attributes (both times, the change time too), or froze them at -1
// for its later writes through that handle; and a write through a mapped
// view that left the times as they were. Trainers and mod tools do this.
// Hence the record's limits: an entry without a USN is trusted for a week
// only, a staged download is hashed before it moves in, and 校验文件 hashes
// every file.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace aw::update {

struct FileIdentity {
    std::uint64_t volumeSerial = 0;
    std::array<unsigned char, 16> fileId{};
    std::uint64_t size = 0;
    std::int64_t lastWriteTime = 0;
    // Moves on every write and attribute change, unless the writing program
    // sets it back or freezes it as it may the last-write time (FileBasicInfo
    // with FILE_WRITE_ATTRIBUTES is enough). Under Wine it is the Unix ctime:
    // the set succeeds and the change time moves to its moment, -1 freezes
    // nothing and a mapped write moves both times, so there all of it shows.
    std::int64_t changeTime = 0;
    // Both 0 where the volume keeps no change journal or it cannot be read;
    // a USN moves on every change the journal records and cannot be set.
    std::uint64_t journalId = 0;
    std::int64_t usn = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// How close to a file's last change an identity may be taken and still be
// trusted later. A file system stamps changes with a clock that advances in
// ticks (15.6 ms by default on Windows, 4 to 10 ms for Wine's hosts): a write
// in the same tick as the change recorded would leave every time as it was.
inline constexpr std::int64_t kRacyWindow = 500000;  // 50 ms in 100 ns units

// Whether an identity taken at `takenAt` (system time, 100 ns units) is far
// enough from the file's last change for a later write to show in its times.
bool identityOutOfRacyWindow(const FileIdentity& identity, std::int64_t takenAt) noexcept;

// The system time in 100 ns units since 1601, as file times count.
std::int64_t currentFileTime() noexcept;

// The volume an install lives on, as far as identities go: whether its file
// system keeps stable file ids (NTFS, ReFS on a local disk; not FAT nor a
// network share), and its change journal.
class IdentityVolume {
public:
    // Looks at the volume of the folder `root`. Never throws: a volume that
    // cannot be examined keeps no identities.
    explicit IdentityVolume(const std::wstring& root) noexcept;

    bool keepsIdentities() const noexcept { return keepsIdentities_; }
    // The root folder's own volume and id: what tells one install's records
    // from another's.
    const std::array<unsigned char, 24>& rootIdentity() const noexcept { return rootIdentity_; }

    // The identity of the open file, or nothing on a volume that keeps none
    // or when any part of it cannot be read. Never throws.
    std::optional<FileIdentity> read(HANDLE file) const noexcept;
    // The same, or nothing at once when the file's times are still within
    // the racy window at `now`: such an identity could not be recorded.
    std::optional<FileIdentity> readIfSettled(HANDLE file, std::int64_t now) const noexcept;

private:
    bool keepsIdentities_ = false;
    std::array<unsigned char, 24> rootIdentity_{};
    std::uint64_t journalId_ = 0;  // 0: no journal to read USNs from
};

// For tests: sees every identity read and may change it, as a file system
// whose times missed a change would report it.
class FileIdentityWatcher {
public:
    virtual ~FileIdentityWatcher() = default;
    virtual void identityRead(HANDLE file, FileIdentity& identity) = 0;
};

class ScopedFileIdentityWatcher {
public:
    explicit ScopedFileIdentityWatcher(FileIdentityWatcher& watcher) noexcept;
    ~ScopedFileIdentityWatcher();
    ScopedFileIdentityWatcher(const ScopedFileIdentityWatcher&) = delete;
    ScopedFileIdentityWatcher& operator=(const ScopedFileIdentityWatcher&) = delete;

private:
    FileIdentityWatcher* previous_;
};

}  // namespace aw::update
