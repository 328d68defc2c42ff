// The floor for the launcher's start-up figure: the least a Win32 program
// built by the same toolchain does to show a window and say so.
#include <windows.h>

#include <cstdint>
#include <cwchar>

namespace {
LRESULT CALLBACK minimalProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // A WM_CLOSE, such as startup_bench.cpp posts, goes to DefWindowProcW, which destroys the
    // window; without the quit message posted here, the loop in wWinMain would keep the process
    // running.
    if (message == WM_DESTROY) {
        ::PostQuitMessage(0);
        return 0;
    }
    return ::DefWindowProcW(hwnd, message, wParam, lParam);
}
}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR tail, int showCommand)
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = minimalProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // A system colour passed as a brush is its index plus 1, so index 0 cannot read as null.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = L"MinimalWindow";
    if (!::RegisterClassExW(&windowClass)) {
        return 1;
    }
    HWND hwnd = ::CreateWindowExW(0, L"MinimalWindow", L"minimal", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                  1152, 648, nullptr, nullptr, instance, nullptr);
    if (hwnd == nullptr) {
        return 1;
    }
    ::ShowWindow(hwnd, showCommand);
    ::UpdateWindow(hwnd);
    // The tail leaves out the program name: "1234" gives 1234, the number of an inherited event
    // handle, while an empty tail gives 0 and nothing is signalled.
    const std::uint64_t value = std::wcstoull(tail, nullptr, 10);
    if (value != 0) {
        HANDLE event = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
        ::SetEvent(event);
        ::CloseHandle(event);
    }
    MSG message;
    // GetMessageW returns 0 for WM_QUIT and -1 on error; both end the loop.
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return 0;
}
