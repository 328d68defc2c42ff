// Stands in for the launcher in probe mode, for the window's probe client:
// it behaves as "fake_probe.ini" beside it says, read at start:
//   sleep_ms     how long it runs first (default 0)
//   exit_code    its exit code (default 0)
//   output_hex   the bytes it writes to standard output, in one WriteFile
//   crash        1: it ends through an access violation instead
//   signal       1: started as a new launcher ("--updated-launcher N"), it
//                sets event N first, as a launcher whose window opened
// Each run appends its start tick and command line to "probe_runs.log"
// beside it.
#include "fake_answers.h"

#include <cstdint>
#include <cwchar>
#include <string>

int wmain()
{
    const aw::fake::Answers answers(L"fake_probe.ini");
    const std::wstring commandLine = ::GetCommandLineW();
    answers.record(L"probe_runs.log",
                   std::to_string(::GetTickCount64()) + " " + std::string(commandLine.begin(), commandLine.end()));
    const std::wstring::size_type option = commandLine.find(L"--updated-launcher ");
    if (answers.number("signal", 0) != 0 && option != std::wstring::npos) {
        const auto event = static_cast<std::uintptr_t>(std::wcstoull(commandLine.c_str() + option + 19, nullptr, 10));
        ::SetEvent(reinterpret_cast<HANDLE>(event));
    }
    ::Sleep(static_cast<DWORD>(answers.number("sleep_ms", 0)));
    const std::string output = answers.bytes("output_hex");
    if (!output.empty()) {
        DWORD written = 0;
        ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), output.data(), static_cast<DWORD>(output.size()), &written,
                    nullptr);
    }
    if (answers.number("crash", 0) != 0) {
        // Ends the process with the exception's code, as a crash does, without
        // starting a debugger.
        ::SetUnhandledExceptionFilter([](EXCEPTION_POINTERS*) -> LONG { return EXCEPTION_EXECUTE_HANDLER; });
        ::RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    }
    return static_cast<int>(answers.number("exit_code", 0));
}
