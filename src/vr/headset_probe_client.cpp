#include "vr/headset_probe_client.h"

#include "common/command_line.h"
#include "common/inherited_handles.h"
#include "common/support_log.h"
#include "vr/probe_output.h"

#include <vector>

namespace aw {

namespace {

constexpr UINT kTerminatedProbeExitCode = 5;
constexpr DWORD kWaitAfterTerminateMs = 150;
constexpr DWORD kPipeBufferBytes = 4096;
constexpr DWORD kOutputReadBytes = 1024;

void closeProbe(HeadsetProbeClient& probe)
{
    probe.process.reset();
    probe.pipe.reset();
}

}  // namespace

HeadsetProbeClient::~HeadsetProbeClient()
{
    stopProbe(*this);
}

bool startProbeProcess(HeadsetProbeClient& probe, const std::wstring& launcherPath, const std::wstring& installDir)
{
    if (probe.process) {
        return true;
    }
    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    UniqueHandle readEnd;
    UniqueHandle writeEnd;
    if (!::CreatePipe(readEnd.put(), writeEnd.put(), &inheritable, kPipeBufferBytes) ||
        !::SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0)) {
        return false;
    }
    // The probe's standard input and error: nothing comes in, nothing is kept.
    UniqueHandle nul(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inheritable, OPEN_EXISTING, 0, nullptr));
    if (!nul) {
        return false;
    }
    // The probe inherits these two handles and nothing else this process may
    // hold inheritable (the replacement worker's startup event, for one): the
    // runtime and SDK it loads have no business with them.
    InheritedHandleList inherited;
    if (inherited.prepare({nul.get(), writeEnd.get()}) != ERROR_SUCCESS) {
        return false;
    }
    const std::wstring commandLine = L"\"" + launcherPath + L"\" " + kProbeOption;
    std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());  // CreateProcessW may write into it
    buffer.push_back(L'\0');
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nul.get();
    startup.StartupInfo.hStdOutput = writeEnd.get();
    startup.StartupInfo.hStdError = nul.get();
    startup.lpAttributeList = inherited.get();
    PROCESS_INFORMATION created{};
    if (!::CreateProcessW(launcherPath.c_str(), buffer.data(), nullptr, nullptr, TRUE,
                          CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, installDir.c_str(),
                          &startup.StartupInfo, &created)) {
        const DWORD error = ::GetLastError();
        logEvent("probe.start-failed", LogFields().add("error", std::uint64_t{error}));
        // The caller may ask why.
        ::SetLastError(error);
        return false;
    }
    const UniqueHandle thread(created.hThread);  // never waited on
    probe.process.reset(created.hProcess);
    probe.pipe = std::move(readEnd);
    probe.startTick = ::GetTickCount64();
    // Our copies of the write end and of NUL close here, so the pipe ends
    // when the probe does.
    return true;
}

std::string readProbeOutput(HANDLE pipe)
{
    DWORD available = 0;
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0) {
        return {};
    }
    std::string bytes(kOutputReadBytes, '\0');
    DWORD read = 0;
    if (!::ReadFile(pipe, bytes.data(), kOutputReadBytes, &read, nullptr)) {
        return {};
    }
    bytes.resize(read);
    return bytes;
}

void stopProbe(HeadsetProbeClient& probe)
{
    if (probe.process && ::WaitForSingleObject(probe.process.get(), 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(probe.process.get(), kTerminatedProbeExitCode);
        ::WaitForSingleObject(probe.process.get(), kWaitAfterTerminateMs);
    }
    closeProbe(probe);
}

bool collectProbe(HeadsetProbeClient& probe, HeadsetStatus& result)
{
    if (!probe.process) {
        return false;
    }
    const DWORD wait = ::WaitForSingleObject(probe.process.get(), 0);
    if (wait == WAIT_TIMEOUT) {
        if (::GetTickCount64() - probe.startTick < kProbeTimeLimitMs) {
            return false;
        }
        stopProbe(probe);
        logEvent("probe.timed-out", LogFields().add("limit-ms", std::uint64_t{kProbeTimeLimitMs}));
        result = emptyHeadsetStatus(TimedOut);
        return true;
    }
    result = emptyHeadsetStatus(Undetectable);
    DWORD exitCode = 0;
    if (wait == WAIT_OBJECT_0 && ::GetExitCodeProcess(probe.process.get(), &exitCode)) {
        // The pipe is read only now that the probe has ended: what it wrote
        // is already there, so the read cannot block.
        result = probeResult(exitCode, exitCode == Connected ? readProbeOutput(probe.pipe.get()) : std::string());
    }
    closeProbe(probe);
    return true;
}

}  // namespace aw
