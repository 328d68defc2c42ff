/*
 * Walks one snapshot of the process list, filters it by executable name, then compares the full
 * image path of each match with the two places the game runs from under the install root. Doubt
 * about a match leans towards "running", while a list that cannot be read throws. The answer
 * describes the moment of the snapshot, so a game started later is not seen.
 */
#include "update/core/game_process.h"

#include "common/unique_resource.h"
#include "update/core/failure.h"
#include "update/core/file_operations.h"

#include <windows.h>
#include <tlhelp32.h>

#include <vector>

namespace aw::update {

namespace {

constexpr wchar_t kGameName[] = L"AshgroveWarden.exe";
constexpr wchar_t kShippingName[] = L"AshgroveWarden-Win64-Shipping.exe";
constexpr wchar_t kShippingFolder[] = L"AshgroveWarden\\Binaries\\Win64";
constexpr DWORD kImagePathCapacity = 32768;

bool equalIgnoringCase(const std::wstring& a, const std::wstring& b)
{
    // A failed comparison returns 0, which is not CSTR_EQUAL, so it counts as different.
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

std::wstring normalizedImagePath(const std::wstring& imagePath)
{
    try {
        return normalizeInstallRoot(imagePath);
    } catch (const Failure&) {
        // An unusual path is still compared as it is.
        std::wstring path = imagePath;
        for (wchar_t& c : path) {
            if (c == L'/') {
                c = L'\\';
            }
        }
        return path;
    }
}

[[noreturn]] void raiseListFailure(DWORD error)
{
    raiseWindowsFailure(FailureKind::CheckGameExited, error);
}

}  // namespace

bool isGameImagePath(const std::wstring& installRoot, const std::wstring& imagePath)
{
    // Only the image path is normalized here: installRoot must already use backslashes and hold no
    // "." or ".." parts, or nothing matches.
    const std::wstring path = normalizedImagePath(imagePath);
    return equalIgnoringCase(path, joinPath(installRoot, kGameName)) ||
           equalIgnoringCase(path, joinPath(joinPath(installRoot, kShippingFolder), kShippingName));
}

bool isGameRunning(const std::wstring& installRoot)
{
    UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
        raiseListFailure(::GetLastError());
    }
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is set beforehand.
    entry.dwSize = sizeof(entry);
    if (!::Process32FirstW(snapshot.get(), &entry)) {
        raiseListFailure(::GetLastError());
    }
    std::vector<wchar_t> image(kImagePathCapacity);
    do {
        const std::wstring name = entry.szExeFile;
        // Filtering by name first keeps an unrelated process that refuses to open from counting as
        // the game.
        if (!equalIgnoringCase(name, kGameName) && !equalIgnoringCase(name, kShippingName)) {
            continue;
        }
        UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
        if (!process) {
            // The process ended after the snapshot: nothing runs from it.
            if (::GetLastError() == ERROR_INVALID_PARAMETER) {
                continue;
            }
            // Another user's game, for instance: it may run from this
            // installation, and replacing its files would break it.
            return true;
        }
        // Capacity in characters on the way in, path length without the null on the way out.
        DWORD size = kImagePathCapacity;
        if (!::QueryFullProcessImageNameW(process.get(), 0, image.data(), &size)) {
            return true;
        }
        if (isGameImagePath(installRoot, std::wstring(image.data(), size))) {
            return true;
        }
    } while (::Process32NextW(snapshot.get(), &entry));

    const DWORD error = ::GetLastError();
    // Process32NextW also returns false on an error; only this code proves the whole list was
    // seen.
    if (error != ERROR_NO_MORE_FILES) {
        raiseListFailure(error);
    }
    return false;
}

}  // namespace aw::update
