// The update engine's two exceptions. A Failure carries one sentence for the
// user and nothing else; the job's top level turns it into the Failed state.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace aw::update {

struct Failure {
    std::wstring message;
};

// Thrown where a job sees its cancel flag set.
struct Interrupted {};

// The one way a job polls its cancel flag.
inline void throwIfCancelled(const std::atomic<bool>& cancelFlag)
{
    if (cancelFlag.load()) {
        throw Interrupted{};
    }
}

[[noreturn]] void raiseFailure(std::wstring text);

// Appends the Windows code as "（code）", except that a full disk always gets
// the one text that tells the user what to do about it.
[[noreturn]] void raiseWindowsFailure(std::wstring text, std::uint32_t code);

// The message raiseWindowsFailure would throw; for callers that show it.
std::wstring windowsFailureText(std::wstring text, std::uint32_t code);

}  // namespace aw::update
