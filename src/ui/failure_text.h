// The player's words for what went wrong in the update engine: the one
// table of them, so that the update panel, the game-launch box, the
// launcher hand-over and the replacement worker say the same thing the same
// way, and a translation touches this file alone.
#pragma once

#include "update/core/failure.h"

#include <string>

namespace aw {

// The sentence for `failure`: for a Windows call, its text with the code in
// full-width parentheses ("（5）"), or the disk-full text for 112 and 39.
std::wstring failureText(const aw::update::Failure& failure);

// What the window says when something it did not expect went wrong.
inline constexpr wchar_t kUnexpectedUpdateText[] = L"更新遇到异常。请稍后重试。";

}  // namespace aw
