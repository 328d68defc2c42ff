// Stands in for the streaming application's process, "Business Streaming.exe":
// the launcher's probe only looks for it (name, session, image path, start
// time), so it does nothing but stay alive. An optional number on its command
// line ends it after that many seconds, so a test that fails cannot leave it
// running for ever.
#include <windows.h>

#include <cwchar>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandTail, int)
{
    const long seconds = commandTail != nullptr ? std::wcstol(commandTail, nullptr, 10) : 0;
    ::Sleep(seconds > 0 ? static_cast<DWORD>(seconds) * 1000 : INFINITE);
    return 0;
}
