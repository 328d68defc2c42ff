/*
 * Builds the user's sentence for an error and throws it as a Failure.
 */
#include "update/core/failure.h"

#include <utility>

namespace aw::update {

namespace {
constexpr std::uint32_t kErrorDiskFull = 112;
constexpr std::uint32_t kErrorHandleDiskFull = 39;
}  // namespace

void raiseFailure(std::wstring text)
{
    throw Failure{std::move(text)};
}

std::wstring windowsFailureText(std::wstring text, std::uint32_t code)
{
    // The caller's text is dropped here, code included.
    if (code == kErrorDiskFull || code == kErrorHandleDiskFull) {
        return L"磁盘空间不足。腾出空间后重试。";
    }
    // Full-width parentheses: "无法写入更新文件" with code 5 becomes "无法写入更新文件（5）".
    text += L'\xFF08';
    text += std::to_wstring(code);
    text += L'\xFF09';
    return text;
}

void raiseWindowsFailure(std::wstring text, std::uint32_t code)
{
    throw Failure{windowsFailureText(std::move(text), code)};
}

}  // namespace aw::update
