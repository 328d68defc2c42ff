// Stands in for the game: the launcher's tests need a real program to start,
// find and stop, and a newcomer who presses a launch button in the demo sees
// which mode the game was started in.
//
// When AW_FAKE_GAME_RECORD names a file, the program writes to it, in UTF-8,
// one line each: its command line, its current directory and its process id.
// It stays alive until its window is closed.
#include "common/unique_resource.h"
#include "support/test_text.h"

#include <windows.h>

#include <string>
#include <vector>

namespace {

using aw::test::utf8;

constexpr wchar_t kWindowClass[] = L"AshgroveWardenStandIn";

std::wstring g_text;

std::wstring environmentValue(const wchar_t* name)
{
    const DWORD needed = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (needed == 0) {
        return {};
    }
    std::vector<wchar_t> buffer(needed);
    const DWORD written = ::GetEnvironmentVariableW(name, buffer.data(), needed);
    return std::wstring(buffer.data(), written < needed ? written : 0);
}

std::wstring currentDirectory()
{
    const DWORD needed = ::GetCurrentDirectoryW(0, nullptr);
    std::vector<wchar_t> buffer(needed == 0 ? 1 : needed);
    const DWORD written = ::GetCurrentDirectoryW(needed, buffer.data());
    return std::wstring(buffer.data(), written < needed ? written : 0);
}

// Written whole under a temporary name and renamed, so a test that polls
// for the file never reads half of it.
void writeRecord()
{
    const std::wstring path = environmentValue(L"AW_FAKE_GAME_RECORD");
    if (path.empty()) {
        return;
    }
    const std::string content = utf8(::GetCommandLineW()) + "\n" + utf8(currentDirectory()) + "\n" +
                                std::to_string(::GetCurrentProcessId()) + "\n";
    const std::wstring temporary = path + L".tmp";
    aw::UniqueHandle file(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!file) {
        return;
    }
    DWORD written = 0;
    const BOOL ok = ::WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    file.reset();
    if (ok && written == content.size()) {
        ::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
}

bool hasSwitch(const std::wstring& commandLine, const std::wstring& option)
{
    const std::wstring padded = L" " + commandLine + L" ";
    return padded.find(L" " + option + L" ") != std::wstring::npos;
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = ::BeginPaint(window, &paint);
        RECT client;
        ::GetClientRect(window, &client);
        ::InflateRect(&client, -16, -16);
        {
            const aw::SelectedObject font(dc, ::GetStockObject(DEFAULT_GUI_FONT));
            ::SetBkMode(dc, TRANSPARENT);
            ::DrawTextW(dc, g_text.c_str(), static_cast<int>(g_text.size()), &client, DT_LEFT | DT_TOP | DT_WORDBREAK);
        }
        ::EndPaint(window, &paint);
        return 0;
    }
    case WM_DESTROY:
        ::PostQuitMessage(0);
        return 0;
    default:
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandTail, int showCommand)
{
    writeRecord();

    const std::wstring tail = commandTail != nullptr ? commandTail : L"";
    const wchar_t* mode = hasSwitch(tail, L"-vr")      ? L"VR 模式"
                          : hasSwitch(tail, L"-nohmd") ? L"桌面模式"
                                                       : L"未指定模式";
    g_text = std::wstring(L"灰林守望（测试替身）\n\n启动模式：") + mode + L"\n参数：" + tail;

    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = kWindowClass;
    if (::RegisterClassExW(&windowClass) == 0) {
        return 1;
    }
    HWND window = ::CreateWindowExW(0, kWindowClass, L"灰林守望（测试替身）", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                    CW_USEDEFAULT, 420, 180, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) {
        return 1;
    }
    ::ShowWindow(window, showCommand);
    ::UpdateWindow(window);

    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return 0;
}
