/*
 * Builds the paths of the engine's records from the install root and a file name, and answers from
 * the presence of files whether a transaction or older state remains. State files go through
 * statePath and old ones through legacyPath, and both rely on safePath to check the folders on the
 * way. Only a call with create set changes the disk.
 */
#include "update/core/state_directory.h"

#include "update/core/file_operations.h"

namespace aw::update {

namespace {

constexpr wchar_t kLegacyDir[] = L".ashgrove-update";
constexpr wchar_t kLegacySettings[] = L"LauncherUpdate.ini";

// "AshgroveWarden\.launcher-state", relative to the install root.
std::wstring stateFolder()
{
    return std::wstring(kProductFolderName) + L"\\" + kStateFolderName;
}

// "C:\Game\x\active" gives "C:\Game\x". A path without a backslash would come back whole.
std::wstring parentOf(const std::wstring& path)
{
    return path.substr(0, path.find_last_of(L'\\'));
}

}  // namespace

// Creation covers the folders in `name` as well, but never the file itself, which the caller
// writes.
std::wstring statePath(const std::wstring& installRoot, const std::wstring& name, bool create)
{
    std::wstring result = safePath(installRoot, stateFolder() + L"\\" + name, create);
    if (create) {
        // safePath has just checked every folder on the way, the state
        // directory among them.
        hideStateDir(joinPath(installRoot, stateFolder()));
    }
    return result;
}

// Never creates, so asking about old records cannot bring their folder into being.
std::wstring legacyPath(const std::wstring& installRoot, const std::wstring& name)
{
    return safePath(installRoot, std::wstring(kLegacyDir) + L"\\" + name, false);
}

// A folder cannot be the last part of a safePath, so the folders are named
// through a file inside them.
std::wstring stateDirectory(const std::wstring& installRoot)
{
    // The journal need not exist: its name only supplies a last component to cut off again.
    return parentOf(statePath(installRoot, kActiveJournal, false));
}

std::wstring legacyDirectory(const std::wstring& installRoot)
{
    return parentOf(legacyPath(installRoot, kActiveJournal));
}

// Either name counts, so a journal already renamed to "committed" still reports pending work.
bool transactionPending(const std::wstring& installRoot)
{
    return pathExists(statePath(installRoot, kActiveJournal, false)) ||
           pathExists(statePath(installRoot, kCommittedJournal, false));
}

bool legacyTransactionPending(const std::wstring& installRoot)
{
    return pathExists(legacyPath(installRoot, kActiveJournal)) ||
           pathExists(legacyPath(installRoot, kCommittedJournal));
}

bool legacyStatePresent(const std::wstring& installRoot)
{
    // The settings file lies directly in the install root, so the folder test alone would miss it.
    return pathExists(legacyDirectory(installRoot)) || pathExists(safePath(installRoot, kLegacySettings, false));
}

// Index 7 gives "parts\7.part"; create makes the "parts" folder when it is missing.
std::wstring partPath(const std::wstring& installRoot, std::uint64_t fileIndex, bool create)
{
    return statePath(installRoot, L"parts\\" + std::to_wstring(fileIndex) + L".part", create);
}

std::wstring backupFileName(std::uint64_t actionNumber)
{
    return std::to_wstring(actionNumber) + L".old";
}

// Action 3 gives "backup\3.old", so two files with the same name in different folders cannot
// collide.
std::wstring backupPath(const std::wstring& installRoot, std::uint64_t actionNumber, bool create)
{
    return statePath(installRoot, L"backup\\" + backupFileName(actionNumber), create);
}

}  // namespace aw::update
