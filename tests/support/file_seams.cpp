#include "support/file_seams.h"

#include <windows.h>

namespace aw::test {

void FileReadCount::fileRead(HANDLE file, std::uint64_t bytes)
{
    BY_HANDLE_FILE_INFORMATION information{};
    FileId id{};
    if (::GetFileInformationByHandle(file, &information)) {
        id = FileId{information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow};
    }
    std::lock_guard<std::mutex> hold(mutex_);
    bytes_[id] += bytes;
}

std::uint64_t FileReadCount::bytesReadOf(const std::set<FileId>& files) const
{
    std::lock_guard<std::mutex> hold(mutex_);
    std::uint64_t total = 0;
    for (const auto& [id, bytes] : bytes_) {
        total += files.contains(id) ? bytes : 0;
    }
    return total;
}

std::uint64_t FileReadCount::bytesRead() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    std::uint64_t total = 0;
    for (const auto& [id, bytes] : bytes_) {
        total += bytes;
    }
    return total;
}

void FrozenIdentities::identityRead(HANDLE, aw::update::FileIdentity& identity)
{
    std::lock_guard<std::mutex> hold(mutex_);
    const auto [it, first] = seen_.emplace(identity.fileId, identity);
    if (!first) {
        identity = it->second;
    }
}

}  // namespace aw::test
