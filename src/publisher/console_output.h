// What the publisher's tool tells its user: one line per message, on a
// console in its own characters, into a pipe or file as UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace aw::publisher {

void printLine(std::wstring_view text);
void printErrorLine(std::wstring_view text);

// What the publisher's own code throws: one English line for its user.
// The engine's code it runs throws the engine's Failure, which the tool
// words itself (englishFailureText).
struct PublishError {
    std::wstring message;
};

[[noreturn]] void raisePublishError(std::wstring message);

// The publisher's own wording of a Windows error: "<text> (Windows error
// <code>)".
[[noreturn]] void raiseSystemError(std::wstring text, std::uint32_t code);

std::wstring widenAscii(std::string_view text);

}  // namespace aw::publisher
