// Drives the launcher's window from another process, as a user at the
// keyboard would: key presses go to the window's own message queue and
// through its own keyboard handling. tools/demo.sh uses it when there is no
// one at the screen.
//   window_driver find <timeout ms> [<window to skip, decimal>]
//     waits for a shown launcher window and prints its handle, its process
//     id and its program's path, separated by blanks; exit code 1 when none
//     appears in time
//   window_driver keys <window, decimal> <key>...
//     presses each key (tab, enter, escape) in turn; exit code 1 when the
//     window is gone
//   window_driver gone <window, decimal> <timeout ms>
//     waits until the window no longer exists; exit code 1 when it still does
#include "common/unique_resource.h"
#include "shell/main_window.h"
#include "support/test_text.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>

namespace {

using aw::test::utf8;

struct Search {
    HWND skip = nullptr;
    HWND found = nullptr;
};

BOOL CALLBACK considerWindow(HWND window, LPARAM context)
{
    auto* search = reinterpret_cast<Search*>(context);
    wchar_t className[64] = {};
    if (window == search->skip || !::IsWindowVisible(window) ||
        ::GetClassNameW(window, className, static_cast<int>(std::size(className))) == 0 ||
        std::wcscmp(className, aw::kWindowClassName) != 0) {
        return TRUE;
    }
    search->found = window;
    return FALSE;
}

HWND windowArgument(const wchar_t* text)
{
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::wcstoull(text, nullptr, 10)));
}

std::wstring programOf(DWORD processId)
{
    const aw::UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    wchar_t path[MAX_PATH * 4] = {};
    DWORD length = static_cast<DWORD>(std::size(path));
    if (!process || !::QueryFullProcessImageNameW(process.get(), 0, path, &length)) {
        return {};
    }
    return std::wstring(path, length);
}

int find(DWORD timeoutMs, HWND skip)
{
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    for (;;) {
        Search search{skip, nullptr};
        ::EnumWindows(considerWindow, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr) {
            DWORD processId = 0;
            ::GetWindowThreadProcessId(search.found, &processId);
            std::printf("%llu %lu %s\n",
                        static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(search.found)), processId,
                        utf8(programOf(processId)).c_str());
            return 0;
        }
        if (::GetTickCount64() >= deadline) {
            return 1;
        }
        ::Sleep(100);
    }
}

int keys(HWND window, int count, wchar_t** names)
{
    for (int i = 0; i < count; ++i) {
        WPARAM key = 0;
        if (std::wcscmp(names[i], L"tab") == 0) {
            key = VK_TAB;
        } else if (std::wcscmp(names[i], L"enter") == 0) {
            key = VK_RETURN;
        } else if (std::wcscmp(names[i], L"escape") == 0) {
            key = VK_ESCAPE;
        } else {
            return 2;
        }
        // The lParam of a real key stroke: repeat count 1 and the scan code;
        // the release also has the previous-state and transition bits.
        const LPARAM scanCode = static_cast<LPARAM>(::MapVirtualKeyW(static_cast<UINT>(key), MAPVK_VK_TO_VSC)) << 16;
        if (!::PostMessageW(window, WM_KEYDOWN, key, 1 | scanCode) ||
            !::PostMessageW(window, WM_KEYUP, key, 1 | scanCode | (LPARAM{3} << 30))) {
            return 1;
        }
        // A moment between strokes, as a hand leaves, for the frame to show.
        ::Sleep(150);
    }
    return 0;
}

int gone(HWND window, DWORD timeoutMs)
{
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    while (::IsWindow(window)) {
        if (::GetTickCount64() >= deadline) {
            return 1;
        }
        ::Sleep(100);
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc >= 3 && std::wcscmp(argv[1], L"find") == 0) {
        return find(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)),
                    argc >= 4 ? windowArgument(argv[3]) : nullptr);
    }
    if (argc >= 4 && std::wcscmp(argv[1], L"keys") == 0) {
        return keys(windowArgument(argv[2]), argc - 3, argv + 3);
    }
    if (argc == 4 && std::wcscmp(argv[1], L"gone") == 0) {
        return gone(windowArgument(argv[2]), static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)));
    }
    return 2;
}
