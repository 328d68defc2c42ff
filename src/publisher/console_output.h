// What the publisher's tool tells its user: one line per message, on a
// console in its own characters, into a pipe or file as UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace aw::publisher {

void printLine(std::wstring_view text);
void printErrorLine(std::wstring_view text);

// Throws the launcher's Failure with the publisher's own wording of a
// Windows error: "<text> (Windows error <code>)".
[[noreturn]] void raiseSystemError(std::wstring text, std::uint32_t code);

std::wstring widenAscii(std::string_view text);

}  // namespace aw::publisher
