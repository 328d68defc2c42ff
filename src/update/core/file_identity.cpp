/*
 * Reads what tells one version of a file on disk from another: volume, file id, size, times and,
 * where the volume has a change journal, the file's USN. An IdentityVolume first decides from the
 * root folder whether the volume can be relied on for this, and its read functions return nothing
 * when it cannot. readIfSettled adds a check that the file's last change lies far enough back.
 * Failures show up as an empty result or a 0, not as exceptions. Tests can observe each identity
 * read through a process-wide watcher pointer.
 */
#include "update/core/file_identity.h"

#include "common/unique_resource.h"
#include "update/core/file_operations.h"

#include <windows.h>

#include <winioctl.h>

#include <atomic>
#include <cstring>
#include <cwchar>

namespace aw::update {

namespace {

std::atomic<FileIdentityWatcher*> currentWatcher{nullptr};

// The opening fields of USN_JOURNAL_DATA, the same in every version of it;
// declared here because the compilers' headers name the versions apart.
struct JournalData {
    // The one field used here. The rest give the output buffer the size the query needs.
    DWORDLONG journalId;
    LONGLONG firstUsn;
    LONGLONG nextUsn;
    LONGLONG lowestValidUsn;
    LONGLONG maxUsn;
    DWORDLONG maximumSize;
    DWORDLONG allocationDelta;
};

// READ_FILE_USN_DATA: asks for a version 2 or 3 record, the latter where
// file ids are 128 bits long.
struct UsnRecordVersions {
    WORD minMajorVersion;
    WORD maxMajorVersion;
};

// Looks at the volume that holds the path, so a folder on a mounted volume is judged by that
// volume and not by its drive letter. Network drives, optical drives and unknown types give false,
// as does a path whose volume cannot be found.
bool localDrive(const std::wstring& root) noexcept
{
    wchar_t volumePath[MAX_PATH + 1] = {};
    if (!::GetVolumePathNameW(root.c_str(), volumePath, MAX_PATH + 1)) {
        return false;
    }
    const UINT type = ::GetDriveTypeW(volumePath);
    return type == DRIVE_FIXED || type == DRIVE_REMOVABLE || type == DRIVE_RAMDISK;
}

// Returns 0 for "no journal", whether the volume has none or a call on the way failed.
std::uint64_t volumeJournalId(const std::wstring& root) noexcept
{
    wchar_t volumePath[MAX_PATH + 1] = {};
    wchar_t volumeName[MAX_PATH + 1] = {};
    if (!::GetVolumePathNameW(root.c_str(), volumePath, MAX_PATH + 1) ||
        !::GetVolumeNameForVolumeMountPointW(volumePath, volumeName, MAX_PATH + 1)) {
        return 0;
    }
    // "\\?\Volume{...}\" names the root folder; without the backslash it
    // names the volume, which is what answers for its journal.
    std::size_t length = std::wcslen(volumeName);
    if (length > 0 && volumeName[length - 1] == L'\\') {
        volumeName[--length] = L'\0';
    }
    // Asks for neither read nor write access; the handle serves only to query the volume.
    aw::UniqueHandle volume(::CreateFileW(volumeName, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, 0, nullptr));
    if (!volume) {
        return 0;
    }
    JournalData journal{};
    DWORD returned = 0;
    if (!::DeviceIoControl(volume.get(), FSCTL_QUERY_USN_JOURNAL, nullptr, 0, &journal, sizeof journal, &returned,
                           nullptr) ||
        returned < sizeof journal.journalId) {
        return 0;
    }
    return journal.journalId;
}

std::int64_t fileUsn(HANDLE file) noexcept
{
    // Large enough for a record with the longest file name.
    alignas(8) unsigned char record[1024];
    // Accepts major versions 2 to 3, the two layouts decoded below.
    UsnRecordVersions versions{2, 3};
    DWORD returned = 0;
    // 48 bytes is where the USN of a version 3 record ends: offset 40 plus 8. A version 2 record
    // has its USN at 24 to 32, and its fixed part is longer than 48 bytes, so the test does not
    // turn it away.
    if (!::DeviceIoControl(file, FSCTL_READ_FILE_USN_DATA, &versions, sizeof versions, record, sizeof record, &returned,
                           nullptr) ||
        returned < 48) {
        return 0;
    }
    // The major version follows the 4-byte record length.
    WORD major = 0;
    std::memcpy(&major, record + 4, sizeof major);
    // The USN follows the record's length, its versions and two file ids of
    // 8 bytes (version 2) or 16 bytes (version 3).
    const std::size_t offset = major == 2 ? 24 : (major == 3 ? 40 : 0);
    std::int64_t usn = 0;
    // An unknown version has offset 0 and is refused rather than read at a guessed place.
    if (offset == 0 || returned < offset + sizeof usn) {
        return 0;
    }
    std::memcpy(&usn, record + offset, sizeof usn);
    return usn;
}

}  // namespace

// Takes the later of the two times, because a program can set the write time back while the change
// time still moves. With a last change at T, the answer is false at T itself and turns true at T +
// kRacyWindow. A change inside the window could be followed by another that leaves the same times.
bool identityOutOfRacyWindow(const FileIdentity& identity, std::int64_t takenAt) noexcept
{
    const std::int64_t lastChange =
        identity.lastWriteTime > identity.changeTime ? identity.lastWriteTime : identity.changeTime;
    // A time set in the future never leaves the window.
    return lastChange < takenAt && takenAt - lastChange >= kRacyWindow;
}

// In 100-nanosecond units since 1601, the scale of the file times it is compared with. The high
// half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
std::int64_t currentFileTime() noexcept
{
    FILETIME now{};
    ::GetSystemTimePreciseAsFileTime(&now);
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

IdentityVolume::IdentityVolume(const std::wstring& root) noexcept
{
    try {
        // FILE_FLAG_BACKUP_SEMANTICS is required to open a folder. Sharing everything keeps this
        // handle from blocking others.
        aw::UniqueHandle folder(::CreateFileW(toLongPath(root).c_str(), FILE_READ_ATTRIBUTES,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!folder) {
            return;
        }
        wchar_t fileSystem[MAX_PATH + 1] = {};
        if (!::GetVolumeInformationByHandleW(folder.get(), nullptr, 0, nullptr, nullptr, nullptr, fileSystem,
                                             MAX_PATH + 1)) {
            return;
        }
        // FAT and exFAT have no stable file ids; a network share may report
        // the server's file system but answers for ids and times as it likes.
        if ((std::wcscmp(fileSystem, L"NTFS") != 0 && std::wcscmp(fileSystem, L"ReFS") != 0) || !localDrive(root)) {
            return;
        }
        FILE_REMOTE_PROTOCOL_INFO remote{};
        // Success is the reason to stop: the query answers only for a handle opened over a remote
        // protocol.
        if (::GetFileInformationByHandleEx(folder.get(), FileRemoteProtocolInfo, &remote, sizeof remote)) {
            return;
        }
        FILE_ID_INFO id{};
        if (!::GetFileInformationByHandleEx(folder.get(), FileIdInfo, &id, sizeof id)) {
            return;
        }
        // Packs the 8-byte volume serial and then the 16-byte folder id, 24 bytes in all.
        std::memcpy(rootIdentity_.data(), &id.VolumeSerialNumber, sizeof id.VolumeSerialNumber);
        std::memcpy(rootIdentity_.data() + sizeof id.VolumeSerialNumber, &id.FileId, sizeof id.FileId);
        // May be 0. Identities are still kept then, only without a USN.
        journalId_ = volumeJournalId(root);
        // Set last, after every check has passed, since read and readIfSettled rely on it alone.
        keepsIdentities_ = true;
    } catch (...) {
        keepsIdentities_ = false;
    }
}

std::optional<FileIdentity> IdentityVolume::read(HANDLE file) const noexcept
{
    if (!keepsIdentities_) {
        return std::nullopt;
    }
    FILE_ID_INFO id{};
    FILE_BASIC_INFO times{};
    FILE_STANDARD_INFO standard{};
    if (!::GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof id) ||
        !::GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times) ||
        !::GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard)) {
        return std::nullopt;
    }
    FileIdentity identity;
    identity.volumeSerial = id.VolumeSerialNumber;
    std::memcpy(identity.fileId.data(), &id.FileId, identity.fileId.size());
    // An id of all zeros cannot tell files apart, so it counts as no identity.
    if (identity.fileId == std::array<unsigned char, 16>{}) {
        return std::nullopt;
    }
    identity.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
    identity.lastWriteTime = times.LastWriteTime.QuadPart;
    identity.changeTime = times.ChangeTime.QuadPart;
    if (journalId_ != 0) {
        identity.usn = fileUsn(file);
        // A USN has meaning only within its journal, so the journal id is recorded only beside a
        // USN that was read.
        identity.journalId = identity.usn != 0 ? journalId_ : 0;
    }
    if (FileIdentityWatcher* watcher = currentWatcher.load()) {
        watcher->identityRead(file, identity);
    }
    return identity;
}

// Checks the times first, so a file changed too recently costs one query. The identity returned
// comes from a fresh read, which queries the times again.
std::optional<FileIdentity> IdentityVolume::readIfSettled(HANDLE file, std::int64_t now) const noexcept
{
    FILE_BASIC_INFO times{};
    if (!keepsIdentities_ || !::GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times)) {
        return std::nullopt;
    }
    FileIdentity settled;
    settled.lastWriteTime = times.LastWriteTime.QuadPart;
    settled.changeTime = times.ChangeTime.QuadPart;
    if (!identityOutOfRacyWindow(settled, now)) {
        return std::nullopt;
    }
    return read(file);
}

ScopedFileIdentityWatcher::ScopedFileIdentityWatcher(FileIdentityWatcher& watcher) noexcept
    : previous_(currentWatcher.exchange(&watcher))
{
}

// Restores the watcher found at construction, so nested scopes must end in reverse order.
ScopedFileIdentityWatcher::~ScopedFileIdentityWatcher()
{
    currentWatcher.store(previous_);
}

}  // namespace aw::update
