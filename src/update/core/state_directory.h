// The state directory where the engine keeps its records, the record folder
// of older launchers, and the name of every file the engine keeps in them.
// Every path in them is built here, through safePath.
#pragma once

#include <cstdint>
#include <string>

namespace aw::update {

inline constexpr wchar_t kStateFolderName[] = L".launcher-state";
inline constexpr wchar_t kProductFolderName[] = L"AshgroveWarden";

// Records of the game release: the one on disk, the one an install stages,
// and the transaction journal under its two names.
inline constexpr wchar_t kInstalledRecord[] = L"installed.manifest";
inline constexpr wchar_t kCandidateRecord[] = L"candidate.manifest";
inline constexpr wchar_t kActiveJournal[] = L"active";
inline constexpr wchar_t kCommittedJournal[] = L"committed";
// The highest game release this install has had; kept apart from the
// installed record so that losing that record does not lower it.
inline constexpr wchar_t kReleaseFloorRecord[] = L"release-floor";

// The launcher's own records and files.
inline constexpr wchar_t kLauncherCandidateRecord[] = L"launcher-candidate.manifest";
inline constexpr wchar_t kLauncherInstalledRecord[] = L"launcher-installed.manifest";
inline constexpr wchar_t kLauncherStagingFile[] = L"launcher.part";
inline constexpr wchar_t kLauncherExecutable[] = L"AshgroveWardenLauncher.exe";
// The copy of the launcher that swaps in the new one, and the old launcher
// kept until the new one has shown its window.
inline constexpr wchar_t kLauncherWorkerCopy[] = L"launcher-worker.exe";
inline constexpr wchar_t kLauncherBackupFile[] = L"launcher-backup.exe";

// A path in "AshgroveWarden\.launcher-state"; `name` may hold folders. With
// create, missing folders are made and the state directory is hidden.
std::wstring statePath(const std::wstring& installRoot, const std::wstring& name, bool create);

// A path in the record folder ".ashgrove-update" of older launchers.
std::wstring legacyPath(const std::wstring& installRoot, const std::wstring& name);

// The two record folders themselves, checked on the way like any path in them.
std::wstring stateDirectory(const std::wstring& installRoot);
std::wstring legacyDirectory(const std::wstring& installRoot);

// The state directory holds the journal "active" or "committed".
bool transactionPending(const std::wstring& installRoot);

// The old record folder holds the journal "active" or "committed".
bool legacyTransactionPending(const std::wstring& installRoot);

// The old record folder or the old feed settings file "LauncherUpdate.ini" exists.
bool legacyStatePresent(const std::wstring& installRoot);

// "parts\<index>.part" in the state directory: the staged download of the
// candidate manifest's file at that index.
std::wstring partPath(const std::wstring& installRoot, std::uint64_t fileIndex, bool create);

// "backup\<n>.old" in the state directory: the previous version of the file
// that the n-th action of the journal replaced or deleted.
std::wstring backupFileName(std::uint64_t actionNumber);
std::wstring backupPath(const std::wstring& installRoot, std::uint64_t actionNumber, bool create);

}  // namespace aw::update
