// A library planted where a program should never look for one: copied under
// the name of a system library beside a program, it leaves a mark once it
// is loaded, "<its file name>.loaded" beside itself, and then refuses to
// load. A program that looks only in the system folder never meets it; one
// that does load it gets a clean failure from the loader rather than a
// library without the functions it expects, which would take it down in
// ways a test cannot tell from other faults.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason != DLL_PROCESS_ATTACH) {
        return TRUE;
    }
    wchar_t path[MAX_PATH + 8] = {};
    const DWORD length = ::GetModuleFileNameW(instance, path, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
        ::lstrcpyW(path + length, L".loaded");
        const HANDLE mark =
            ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (mark != INVALID_HANDLE_VALUE) {
            ::CloseHandle(mark);
        }
    }
    return FALSE;
}
