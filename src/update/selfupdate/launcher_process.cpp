#include "update/selfupdate/launcher_process.h"

#include "common/inherited_handles.h"
#include "update/core/failure.h"

#include <cstdint>
#include <filesystem>

namespace aw::update {

std::wstring lexicallyNormalPath(const std::wstring& path)
{
    const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    // The MinGW library takes the two leading separators of "\\server\share"
    // for one run of separators and keeps a single one, which names a folder
    // on the current drive instead; the prefix is kept aside and put back.
    const bool unc = path.size() > 2 && separator(path[0]) && separator(path[1]) && !separator(path[2]);
    std::wstring normal = std::filesystem::path(unc ? path.substr(1) : path).lexically_normal().wstring();
    for (wchar_t& c : normal) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    if (unc) {
        normal.insert(0, 1, L'\\');
    }
    return normal;
}

bool sameNameIgnoringCase(std::wstring_view left, std::wstring_view right)
{
    // The lengths are passed, so the views need no terminator. A failed comparison returns 0 and
    // so counts as different names.
    return ::CompareStringOrdinal(left.data(), static_cast<int>(left.size()), right.data(),
                                  static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

// Handle value 0x1A4 is appended as 420 straight after the option. Without a handle the option is
// dropped too.
std::wstring launcherCommandLine(const std::wstring& path, std::wstring_view option, HANDLE handle)
{
    std::wstring commandLine = L"\"" + path + L"\"";
    if (handle != nullptr) {
        commandLine += L' ';
        commandLine += option;
        commandLine += std::to_wstring(reinterpret_cast<std::uintptr_t>(handle));
    }
    return commandLine;
}

namespace {

void setJobLimits(HANDLE job, DWORD flags)
{
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = flags;
    if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
        raiseWindowsFailure(FailureKind::PrepareLauncherRestartSetup, ::GetLastError());
    }
}

}  // namespace

aw::UniqueHandle createKillOnCloseJob()
{
    aw::UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job) {
        raiseWindowsFailure(FailureKind::PrepareLauncherRestartSetup, ::GetLastError());
    }
    setJobLimits(job.get(), JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK);
    return job;
}

void releaseJobProcesses(HANDLE job)
{
    // Leaving out the kill flag is what clears it; breakaway is repeated so that the child's own
    // children still start outside the job.
    setJobLimits(job, JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK);
}

aw::UniqueHandle startProcess(const std::wstring& path, const std::wstring& directory, std::wstring_view option,
                              HANDLE handle, HANDLE job)
{
    // CreateProcessW may write into the command line.
    std::wstring commandLine = launcherCommandLine(path, option, handle);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup.StartupInfo);
    aw::InheritedHandleList inherited;
    BOOL inherit = FALSE;
    DWORD flags = 0;
    if (handle != nullptr) {
        const DWORD error = inherited.prepare({handle}, job);
        if (error != ERROR_SUCCESS) {
            raiseWindowsFailure(FailureKind::PrepareLauncherRestart, error);
        }
        startup.StartupInfo.cb = sizeof(startup);
        startup.lpAttributeList = inherited.get();
        inherit = TRUE;
        flags = EXTENDED_STARTUPINFO_PRESENT;
    }

    PROCESS_INFORMATION created{};
    if (!::CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, inherit, flags, nullptr,
                          directory.c_str(), &startup.StartupInfo, &created)) {
        raiseWindowsFailure(FailureKind::StartNewLauncher, ::GetLastError());
    }
    aw::UniqueHandle thread(created.hThread);
    return aw::UniqueHandle(created.hProcess);
}

}  // namespace aw::update
