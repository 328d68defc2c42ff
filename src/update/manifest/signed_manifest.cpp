#include "update/manifest/signed_manifest.h"

#include "common/unique_resource.h"
#include "update/install/failure.h"
#include "update/install/file_operations.h"
#include "update/install/install_lock.h"
#include "update/manifest/release_key.h"

#include <utility>

namespace LauncherUpdate {

ReleaseManifest parseReleaseManifest(std::string bytes, const ReleaseKey& key, ManifestKind kind)
{
    const SignatureLine signature = splitSignatureLine(bytes);
    // Nothing of an unsigned or altered manifest is ever interpreted.
    verifyManifestSignature(key, signature.text, bytes, signature.signedOffset);
    return parseManifestContent(std::move(bytes), kind);
}

std::string readSmallFile(const std::wstring& path, std::uint64_t limit)
{
    aw::UniqueHandle file(::CreateFileW(toLongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
    if (!file) {
        raiseWindowsFailure(L"无法打开更新所需的文件", ::GetLastError());
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size)) {
        raiseWindowsFailure(L"无法读取文件大小", ::GetLastError());
    }
    // Limits are a few MiB, so one read takes the whole file.
    if (size.QuadPart <= 0 || static_cast<std::uint64_t>(size.QuadPart) > limit || size.QuadPart > MAXDWORD) {
        raiseFailure(L"更新信息已损坏或超出预期大小。");
    }
    std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    if (!::ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)) {
        raiseWindowsFailure(L"无法读取文件", ::GetLastError());
    }
    if (read != bytes.size()) {
        raiseFailure(L"更新信息读取不完整。");
    }
    return bytes;
}

std::optional<ReleaseManifest> loadStoredManifest(const std::wstring& installRoot, const std::wstring& name,
                                                  const ReleaseKey& key, ManifestKind kind)
{
    const std::wstring path = statePath(installRoot, name, false);
    if (!pathExists(path)) {
        return std::nullopt;
    }
    return parseReleaseManifest(readSmallFile(path, kMaxManifestBytes), key, kind);
}

}  // namespace LauncherUpdate
