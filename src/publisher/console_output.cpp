/*
 * Prints the publisher's messages and throws its errors. Both print functions share one writer,
 * which picks UTF-16 or UTF-8 by what the stream is; both raise functions end in one throw of
 * PublishError, so one catch serves them.
 */
#include "publisher/console_output.h"

#include "update/core/failure.h"

#include <windows.h>

namespace aw::publisher {

namespace {

void writeLine(DWORD stream, std::wstring_view text)
{
    const HANDLE out = ::GetStdHandle(stream);
    // A process without this stream drops the message silently.
    if (out == nullptr || out == INVALID_HANDLE_VALUE) {
        return;
    }
    std::wstring line(text);
    line += L'\n';
    DWORD mode = 0;
    DWORD written = 0;
    // Succeeds on a console handle alone, which tells a console from a pipe or file.
    if (::GetConsoleMode(out, &mode)) {
        ::WriteConsoleW(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        return;
    }
    // With an explicit length no terminating null is counted, so none is written.
    const int bytes =
        ::WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), utf8.data(), bytes, nullptr, nullptr);
    ::WriteFile(out, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

}  // namespace

void printLine(std::wstring_view text)
{
    writeLine(STD_OUTPUT_HANDLE, text);
}

void printErrorLine(std::wstring_view text)
{
    writeLine(STD_ERROR_HANDLE, text);
}

void raisePublishError(std::wstring message)
{
    throw PublishError{std::move(message)};
}

void raiseSystemError(std::wstring text, std::uint32_t code)
{
    text += L" (Windows error " + std::to_wstring(code) + L")";
    raisePublishError(std::move(text));
}

std::wstring widenAscii(std::string_view text)
{
    // Right for ASCII only: bytes of a longer UTF-8 sequence would each become a character.
    return std::wstring(text.begin(), text.end());
}

}  // namespace aw::publisher
