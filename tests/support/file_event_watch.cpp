#include "support/file_event_watch.h"

#include "common/unique_resource.h"

#include <winternl.h>

#include <utility>

namespace aw::test {

namespace {

FileId idOfHandle(HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(file, &information)) {
        return {};
    }
    return {information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow};
}

// Whether the handle was opened with FILE_FLAG_WRITE_THROUGH: a rename
// through it then reaches the disk before it returns.
bool writesThrough(HANDLE file)
{
    using QueryInformationFile = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);
    // Looked up once at run time in ntdll, so nothing has to link against it.
    static const auto query = reinterpret_cast<QueryInformationFile>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
    constexpr auto kFileModeInformation = static_cast<FILE_INFORMATION_CLASS>(16);
    constexpr ULONG kFileWriteThrough = 0x2;
    IO_STATUS_BLOCK status{};
    ULONG mode = 0;
    // A negative NTSTATUS is a failure. A missing function or a failed query counts as not written
    // through, so doubt leads to a reported fault.
    return query != nullptr && query(file, &status, &mode, sizeof(mode), kFileModeInformation) >= 0 &&
           (mode & kFileWriteThrough) != 0;
}

std::string narrow(const std::wstring& text)
{
    const std::u8string utf8 = std::filesystem::path(text).u8string();
    return std::string(utf8.begin(), utf8.end());
}

}  // namespace

FileId fileIdOf(const std::filesystem::path& path)
{
    // Asking for no access and sharing everything lets the identity be read while others have the
    // file open. FILE_FLAG_BACKUP_SEMANTICS lets folders be opened as well.
    const aw::UniqueHandle file(::CreateFileW(path.wstring().c_str(), 0,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return file ? idOfHandle(file.get()) : FileId{};
}

std::set<FileId> fileIdsUnder(const std::filesystem::path& folder)
{
    std::set<FileId> ids;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            // Several hard links to one file end up as a single entry.
            ids.insert(fileIdOf(entry.path()));
        }
    }
    return ids;
}

void FileEventWatch::fileFlushed(HANDLE file)
{
    const FileId id = idOfHandle(file);
    const std::lock_guard<std::mutex> lock(mutex_);
    flushed_.insert(id);
}

void FileEventWatch::fileRenamed(HANDLE file, const std::wstring& target, bool writeThroughAsked)
{
    const FileId id = file != nullptr ? idOfHandle(file) : fileIdOf(target);
    const bool writtenThrough = file != nullptr ? writesThrough(file) : writeThroughAsked;
    const std::lock_guard<std::mutex> lock(mutex_);
    renamedTo_.push_back(target);
    if (!writtenThrough) {
        faults_.push_back(narrow(target) + ": renamed without writing the rename through");
    }
    if (durable_.count(id) == 0 && flushed_.count(id) == 0) {
        faults_.push_back(narrow(target) + ": renamed before its content was flushed");
    }
}

std::vector<std::string> FileEventWatch::faults() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return faults_;
}

std::vector<std::wstring> FileEventWatch::renamedTo() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return renamedTo_;
}

}  // namespace aw::test
