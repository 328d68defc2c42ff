#include "ui/picture_file.h"

#include "common/launcher_folders.h"
#include "common/unique_resource.h"

#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <filesystem>
#include <new>
#include <vector>

namespace aw {

std::wstring customBackgroundPath(const std::wstring& folder, int slot)
{
    if (folder.empty()) {
        return {};
    }
    std::wstring path = folder;
    if (path.back() != L'\\' && path.back() != L'/') {
        path += L'\\';
    }
    return path + std::to_wstring(slot) + L".image";
}

std::wstring defaultCustomBackgroundDir()
{
    return launcherLocalFolder(L"Backgrounds");
}

namespace {

bool readExactly(HANDLE file, std::uint8_t* into, std::size_t count) noexcept
{
    std::size_t done = 0;
    while (done < count) {
        DWORD read = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 20));
        if (!::ReadFile(file, into + done, want, &read, nullptr) || read == 0) {
            return false;
        }
        done += read;
    }
    return true;
}

// The whole file through one handle that keeps writers out while it is read,
// so the bytes checked are the bytes kept. A file over kMaxPictureFileBytes,
// or one that does not start as a PNG or JPEG, is refused from its size and
// its first bytes: a huge file of another kind costs no more than that.
bool readPictureBytes(const std::wstring& path, std::vector<std::uint8_t>& bytes)
{
    if (path.empty()) {
        return false;
    }
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    LARGE_INTEGER size{};
    if (!file || !::GetFileSizeEx(file.get(), &size) || size.QuadPart <= 0 ||
        static_cast<std::uint64_t>(size.QuadPart) > kMaxPictureFileBytes) {
        return false;
    }
    const auto total = static_cast<std::size_t>(size.QuadPart);
    const std::size_t start = std::min(total, kPictureSignatureBytes);
    try {
        bytes.resize(start);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!readExactly(file.get(), bytes.data(), start) || !hasPictureSignature(bytes)) {
        return false;
    }
    try {
        bytes.resize(total);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return readExactly(file.get(), bytes.data() + start, total - start);
}

// Into a file that exists and is ours (a fresh temporary), flushed to disk
// before it may be moved over the slot's picture.
bool writeWholeFile(const wchar_t* path, const std::vector<std::uint8_t>& bytes) noexcept
{
    UniqueHandle file(
        ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        if (!::WriteFile(file.get(), bytes.data() + done, want, &written, nullptr) || written == 0) {
            return false;
        }
        done += written;
    }
    return ::FlushFileBuffers(file.get()) != FALSE;
}

}  // namespace

std::shared_ptr<Picture> loadPictureFile(const std::wstring& path)
{
    std::vector<std::uint8_t> bytes;
    if (!readPictureBytes(path, bytes)) {
        return nullptr;
    }
    return decodePicture(bytes);
}

std::shared_ptr<Picture> copyPictureIntoPlace(const std::wstring& source, const std::wstring& target)
{
    if (target.empty()) {
        return nullptr;
    }
    // The picked file is read and decoded before anything is made in the
    // folder: a file that will be refused leaves no trace there.
    std::vector<std::uint8_t> bytes;
    if (!readPictureBytes(source, bytes)) {
        return nullptr;
    }
    std::shared_ptr<Picture> picture = decodePicture(bytes);
    if (!picture) {
        return nullptr;
    }
    const std::filesystem::path folder = std::filesystem::path(target).parent_path();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        return nullptr;
    }
    wchar_t name[MAX_PATH] = {};
    if (::GetTempFileNameW(folder.c_str(), L"img", 0, name) == 0) {
        return nullptr;
    }
    UniqueTemporaryFile temporary{std::wstring(name)};
    // Written, not copied, so the kept file is the decoded bytes and a
    // read-only original does not give a copy that a later import or a
    // restore cannot replace or delete.
    if (!writeWholeFile(name, bytes) ||
        !::MoveFileExW(name, target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return nullptr;
    }
    temporary.release();
    return picture;
}

}  // namespace aw
