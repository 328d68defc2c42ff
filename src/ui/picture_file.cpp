#include "ui/picture_file.h"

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
    UniqueCoTaskMem folder;
    PWSTR raw = nullptr;
    HRESULT result = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &raw);
    folder.reset(raw);
    if (FAILED(result) || raw == nullptr) {
        return {};
    }
    std::wstring path(raw);
    if (!path.empty() && path.back() != L'\\') {
        path += L'\\';
    }
    return path + L"AshgroveWarden\\Launcher\\Backgrounds";
}

std::shared_ptr<Picture> loadPictureFile(const std::wstring& path)
{
    if (path.empty()) {
        return nullptr;
    }
    std::vector<std::uint8_t> bytes;
    {
        UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        LARGE_INTEGER size{};
        if (!file || !::GetFileSizeEx(file.get(), &size) || size.QuadPart <= 0 ||
            static_cast<std::uint64_t>(size.QuadPart) > kMaxPictureFileBytes) {
            return nullptr;
        }
        try {
            bytes.resize(static_cast<std::size_t>(size.QuadPart));
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        std::size_t done = 0;
        while (done < bytes.size()) {
            DWORD read = 0;
            const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
            if (!::ReadFile(file.get(), bytes.data() + done, want, &read, nullptr) || read == 0) {
                return nullptr;
            }
            done += read;
        }
    }
    return decodePicture(bytes);
}

std::shared_ptr<Picture> copyPictureIntoPlace(const std::wstring& source, const std::wstring& target)
{
    if (target.empty()) {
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
    if (!::CopyFileW(source.c_str(), name, FALSE)) {
        return nullptr;
    }
    // A read-only original must not give a copy that a later import or a
    // restore cannot replace or delete.
    ::SetFileAttributesW(name, FILE_ATTRIBUTE_NORMAL);
    std::shared_ptr<Picture> picture = loadPictureFile(name);
    if (!picture || !::MoveFileExW(name, target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return nullptr;
    }
    temporary.release();
    return picture;
}

}  // namespace aw
