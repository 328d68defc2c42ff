/*
 * Measures and reads files through handles closed on every way out, a raised failure included. The
 * size is checked before any memory is reserved for the content.
 */
#include "update/core/small_file.h"

#include "common/unique_resource.h"
#include "update/core/failure.h"
#include "update/core/file_operations.h"

#include <windows.h>

namespace aw::update {

std::uint64_t fileSizeOrZero(const std::wstring& path)
{
    // Only a file missing at this point counts as 0. One that vanishes before the open below
    // raises OpenFile instead.
    if (!pathExists(path)) {
        return 0;
    }
    // Reading attributes only: a staging file another handle holds without
    // sharing can still be measured.
    aw::UniqueHandle file(::CreateFileW(toLongPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        0, nullptr));
    if (!file) {
        raiseWindowsFailure(FailureKind::OpenFile, ::GetLastError());
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size)) {
        raiseWindowsFailure(FailureKind::ReadFileSize, ::GetLastError());
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

std::string readSmallFile(const std::wstring& path, std::uint64_t limit)
{
    // Sharing only reads makes the open fail while a writer has the file, and keeps writers out
    // until the handle closes, so the size read below still holds for the read.
    aw::UniqueHandle file(
        ::CreateFileW(toLongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) {
        raiseWindowsFailure(FailureKind::OpenFile, ::GetLastError());
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size)) {
        raiseWindowsFailure(FailureKind::ReadFileSize, ::GetLastError());
    }
    // Limits are a few MiB, so one read takes the whole file.
    if (size.QuadPart <= 0 || static_cast<std::uint64_t>(size.QuadPart) > limit || size.QuadPart > MAXDWORD) {
        // With a limit of 100, sizes 0 and 101 end here while 1 and 100 pass. The MAXDWORD bound
        // keeps the cast for ReadFile lossless whatever limit the caller gives.
        raiseFailure(FailureKind::SmallFileDamaged);
    }
    std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    if (!::ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)) {
        raiseWindowsFailure(FailureKind::ReadFile, ::GetLastError());
    }
    // ReadFile can succeed with fewer bytes than asked, which would leave zeros at the end of the
    // string.
    if (read != bytes.size()) {
        raiseFailure(FailureKind::SmallFileIncomplete);
    }
    return bytes;
}

}  // namespace aw::update
