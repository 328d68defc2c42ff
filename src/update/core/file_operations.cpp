#include "update/core/file_operations.h"

#include "common/unique_resource.h"
#include "update/core/durable_steps.h"
#include "update/core/failure.h"
#include "update/core/state_directory.h"

#include <shlwapi.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace aw::update {

namespace {

constexpr FailureKind kUnsafeRoot = FailureKind::UnsafeGameFolder;
constexpr FailureKind kUnsafeEntry = FailureKind::UnusableEntryInGameFolder;
constexpr FailureKind kLinkedFile = FailureKind::HardLinkedFile;

// The size of one read and write of a copy.
constexpr DWORD kCopyBufferBytes = 1048576;

// Attributes kept when the state directory is hidden.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

bool isSeparator(wchar_t c) noexcept
{
    return c == L'\\' || c == L'/';
}

std::vector<std::wstring_view> splitComponents(std::wstring_view relative)
{
    std::vector<std::wstring_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= relative.size(); ++i) {
        if (i == relative.size() || isSeparator(relative[i])) {
            if (i > start) {
                parts.push_back(relative.substr(start, i - start));
            }
            start = i + 1;
        }
    }
    return parts;
}

// Puts the file position at the start and cuts the file there: the open
// kept whatever a stale file held, and its link count was checked first.
void emptyFile(HANDLE file)
{
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(file)) {
        raiseWindowsFailure(FailureKind::WriteFile, ::GetLastError());
    }
}

}  // namespace

std::wstring joinPath(std::wstring folder, std::wstring_view component)
{
    if (!folder.empty() && !isSeparator(folder.back())) {
        folder += L'\\';
    }
    folder += component;
    return folder;
}

std::wstring toLongPath(const std::wstring& path)
{
    if (path.rfind(L"\\\\?\\", 0) == 0) {
        return path;
    }
    if (path.rfind(L"\\\\", 0) == 0) {
        return L"\\\\?\\UNC\\" + path.substr(2);
    }
    return L"\\\\?\\" + path;
}

DWORD fileAttributes(const std::wstring& path)
{
    const DWORD attributes = ::GetFileAttributesW(toLongPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            raiseWindowsFailure(FailureKind::AccessGameFolder, error);
        }
    }
    return attributes;
}

bool pathExists(const std::wstring& path)
{
    return fileAttributes(path) != INVALID_FILE_ATTRIBUTES;
}

std::wstring safePath(const std::wstring& base, std::wstring_view relative, bool create)
{
    const DWORD baseAttributes = fileAttributes(base);
    if (baseAttributes == INVALID_FILE_ATTRIBUTES || (baseAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (baseAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        raiseFailure(kUnsafeRoot);
    }

    std::wstring result = base;
    const std::vector<std::wstring_view> parts = splitComponents(relative);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        result = joinPath(std::move(result), parts[i]);
        DWORD attributes = fileAttributes(result);
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            if (last || !create) {
                continue;
            }
            if (!::CreateDirectoryW(toLongPath(result).c_str(), nullptr)) {
                const DWORD error = ::GetLastError();
                // Another process may have made it meanwhile; it is checked below.
                if (error != ERROR_ALREADY_EXISTS) {
                    raiseWindowsFailure(FailureKind::CreateUpdateFolder, error);
                }
            }
            noteDurableStep();
            attributes = fileAttributes(result);
            if (attributes == INVALID_FILE_ATTRIBUTES) {
                continue;
            }
        }
        // A link or junction could lead anywhere, even back into the tree:
        // the engine would then write where it never checked.
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            raiseFailure(kUnsafeEntry);
        }
        const bool isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (last == isDirectory) {
            raiseFailure(kUnsafeEntry);
        }
    }
    return result;
}

std::wstring installFilePath(const std::wstring& installRoot, std::string_view manifestPath, bool create)
{
    // Manifest paths are ASCII, so each byte is one UTF-16 unit.
    std::wstring relative;
    relative.reserve(manifestPath.size());
    for (char c : manifestPath) {
        relative += static_cast<wchar_t>(static_cast<unsigned char>(c));
    }
    return safePath(installRoot, relative, create);
}

void moveFile(const std::wstring& source, const std::wstring& target, bool replace)
{
    DWORD flags = MOVEFILE_WRITE_THROUGH;
    if (replace) {
        flags |= MOVEFILE_REPLACE_EXISTING;
    }
    const std::wstring to = toLongPath(target);
    if (!::MoveFileExW(toLongPath(source).c_str(), to.c_str(), flags)) {
        raiseWindowsFailure(FailureKind::ReplaceGameFile, ::GetLastError());
    }
    noteFileRenamed(nullptr, to, (flags & MOVEFILE_WRITE_THROUGH) != 0);
    noteDurableStep();
}

void requireSingleLink(HANDLE file)
{
    // Only the link count: the fuller GetFileInformationByHandle also asks
    // for the volume's serial number, which costs Wine a round trip to its
    // mount manager on every download.
    FILE_STANDARD_INFO information{};
    if (!::GetFileInformationByHandleEx(file, FileStandardInfo, &information, sizeof information)) {
        raiseWindowsFailure(FailureKind::ReadFileInformation, ::GetLastError());
    }
    if (information.NumberOfLinks > 1) {
        raiseFailure(kLinkedFile);
    }
}

aw::UniqueHandle holdFile(const std::wstring& path)
{
    // Opened written through, as MoveFileExW opens the file it renames with
    // MOVEFILE_WRITE_THROUGH: the rename through this handle is then on the
    // disk when it returns. Without write access a program can still be
    // started from the file while it is held.
    aw::UniqueHandle file(::CreateFileW(toLongPath(path).c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_WRITE_THROUGH | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return {};
        }
        raiseWindowsFailure(FailureKind::OpenFile, error);
    }
    requireSingleLink(file.get());
    return file;
}

aw::UniqueHandle openForWriting(const std::wstring& path, DWORD flags)
{
    aw::UniqueHandle file(::CreateFileW(toLongPath(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                                        OPEN_ALWAYS, flags, nullptr));
    if (!file) {
        raiseWindowsFailure(FailureKind::OpenFile, ::GetLastError());
    }
    requireSingleLink(file.get());
    return file;
}

void moveHeldFile(HANDLE file, const std::wstring& target, bool replace)
{
    // A link added while the file was held would keep the moved file
    // writable under that other name.
    requireSingleLink(file);
    const std::wstring name = toLongPath(target);
    const auto nameBytes = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    // FileName is a trailing array: the structure's head, then the name
    // with its terminating null.
    std::vector<unsigned char> buffer(offsetof(FILE_RENAME_INFO, FileName) + nameBytes + sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = replace ? TRUE : FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = nameBytes;
    std::memcpy(rename->FileName, name.c_str(), nameBytes + sizeof(wchar_t));
    if (!::SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(buffer.size()))) {
        raiseWindowsFailure(FailureKind::ReplaceGameFile, ::GetLastError());
    }
    noteFileRenamed(file, name, false);
    noteDurableStep();
}

void deleteFileIfPresent(const std::wstring& path)
{
    if (!::DeleteFileW(toLongPath(path).c_str())) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            raiseWindowsFailure(FailureKind::CleanTemporaryFile, error);
        }
    }
    noteDurableStep();
}

void writeAll(HANDLE file, const void* bytes, DWORD count)
{
    DWORD written = 0;
    if (!::WriteFile(file, bytes, count, &written, nullptr)) {
        raiseWindowsFailure(FailureKind::WriteFile, ::GetLastError());
    }
    if (written != count) {
        // A short write reports success without an error of its own.
        raiseWindowsFailure(FailureKind::WriteFile, ERROR_WRITE_FAULT);
    }
}

void flushToDisk(HANDLE file)
{
    if (!::FlushFileBuffers(file)) {
        raiseWindowsFailure(FailureKind::SaveUpdateFile, ::GetLastError());
    }
    noteFileFlushed(file);
}

void writeFileThrough(const std::wstring& target, const std::wstring& temporary, std::string_view bytes)
{
    // One WriteFile call takes at most 4 GiB; state files are a few MiB.
    if (bytes.size() > MAXDWORD) {
        raiseWindowsFailure(FailureKind::WriteFile, ERROR_FILE_TOO_LARGE);
    }

    // Written through like the rename that follows: one write of a few MiB
    // at most, which the flush would wait for anyway.
    aw::UniqueHandle file = openForWriting(temporary, FILE_FLAG_WRITE_THROUGH);
    emptyFile(file.get());
    writeAll(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()));
    flushToDisk(file.get());
    // The file written is the file that moves: nobody could open the
    // temporary since it was opened.
    moveHeldFile(file.get(), target, true);
}

aw::UniqueHandle openForReading(const std::wstring& path, FailureKind kind)
{
    aw::UniqueHandle file(::CreateFileW(toLongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        raiseWindowsFailure(kind, ::GetLastError());
    }
    return file;
}

void copyContent(HANDLE from, HANDLE to, FailureKind readKind)
{
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kCopyBufferBytes);
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(from, buffer.get(), kCopyBufferBytes, &read, nullptr)) {
            raiseWindowsFailure(readKind, ::GetLastError());
        }
        if (read == 0) {
            return;
        }
        writeAll(to, buffer.get(), read);
    }
}

void copyFileThrough(const std::wstring& source, const std::wstring& target, const std::wstring& temporary)
{
    // The source first: a copy that cannot start leaves no temporary behind.
    aw::UniqueHandle from = openForReading(source, FailureKind::PrepareLauncherCopy);
    aw::UniqueHandle copy = openForWriting(temporary, FILE_FLAG_WRITE_THROUGH | FILE_FLAG_SEQUENTIAL_SCAN);
    emptyFile(copy.get());
    copyContent(from.get(), copy.get(), FailureKind::PrepareLauncherCopy);
    flushToDisk(copy.get());
    moveHeldFile(copy.get(), target, true);
}

void writeStateFile(const std::wstring& installRoot, const std::wstring& name, std::string_view bytes)
{
    const std::wstring target = statePath(installRoot, name, true);
    writeFileThrough(target, statePath(installRoot, name + L".tmp", false), bytes);
}

void copyIntoStateDir(const std::wstring& installRoot, const std::wstring& source, const std::wstring& name)
{
    const std::wstring target = statePath(installRoot, name, true);
    copyFileThrough(source, target, statePath(installRoot, name + L".tmp", false));
}

void hideStateDir(const std::wstring& folder)
{
    const DWORD attributes = fileAttributes(folder);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_HIDDEN) != 0) {
        return;
    }
    // Hiding only keeps casual users out of the records; a refusal changes nothing else.
    ::SetFileAttributesW(toLongPath(folder).c_str(), (attributes & kKeptAttributes) | FILE_ATTRIBUTE_HIDDEN);
}

std::wstring normalizeInstallRoot(const std::wstring& installDir)
{
    // GetFullPathNameW makes the path absolute and removes "." and ".."
    // lexically, without touching the disk.
    DWORD needed = ::GetFullPathNameW(installDir.c_str(), 0, nullptr, nullptr);
    std::vector<wchar_t> buffer(needed == 0 ? 1 : needed);
    DWORD written = needed == 0 ? 0 : ::GetFullPathNameW(installDir.c_str(), needed, buffer.data(), nullptr);
    if (written == 0 || written >= needed) {
        raiseFailure(FailureKind::GameFolderNotRecognised);
    }
    std::wstring root(buffer.data(), written);
    for (wchar_t& c : root) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    // A bare root such as "C:\" keeps its separator.
    if (root.size() > 1 && root.back() == L'\\' && !::PathIsRootW(root.c_str())) {
        root.pop_back();
    }
    return root;
}

}  // namespace aw::update
