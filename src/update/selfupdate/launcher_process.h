// The processes of a launcher replacement, each started with at most one
// inherited handle: the worker (a handle to the old launcher), the new
// launcher (its startup event) and the old launcher restored after a
// rollback (none). Also the path rules both ends of the hand-over apply.
#pragma once

#include "common/unique_resource.h"

#include <windows.h>

#include <string>
#include <string_view>

namespace aw::update {

// `path` with "." and ".." removed lexically and every separator a
// backslash; the disk is not consulted.
std::wstring lexicallyNormalPath(const std::wstring& path);

// Names as the file system compares them: ordinal, ignoring letter case.
bool sameNameIgnoringCase(std::wstring_view left, std::wstring_view right);

// The quoted path, then, with a handle, a blank, the option and the
// handle's value in unsigned decimal (the option ends in its own blank).
std::wstring launcherCommandLine(const std::wstring& path, std::wstring_view option, HANDLE handle);

// Starts `path` in `directory`. With a handle, the child inherits exactly
// that handle under the same value and nothing else; without one it
// inherits nothing. With a job (only together with a handle) the child is
// born inside it. Returns the process handle. Throws Failure.
aw::UniqueHandle startProcess(const std::wstring& path, const std::wstring& directory, std::wstring_view option,
                              HANDLE handle, HANDLE job = nullptr);

// A job that ends the processes inside it when its last handle closes, so
// that a process which dies, however abruptly, takes along the child it
// started and had not yet heard from; the child's own children are left
// out of it. Throws Failure.
aw::UniqueHandle createKillOnCloseJob();

// From here on the job's processes outlive its handle. Throws Failure.
void releaseJobProcesses(HANDLE job);

}  // namespace aw::update
