/*
 * Supplies the two inputs of the log parser that need Windows: the end of the file as raw bytes,
 * and the conversion from local time to UTC that is passed as a function pointer. Neither keeps
 * state between calls, and failures come back as empty text or false.
 */
#include "vr/connection_log_file.h"

#include "common/unique_resource.h"

#include <algorithm>

namespace aw {

std::string readLogTail(const std::wstring& path)
{
    // The streaming application keeps writing, and may rotate, the file.
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return {};
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size) || size.QuadPart <= 0) {
        return {};
    }
    const auto length = static_cast<std::uint64_t>(size.QuadPart);
    const std::uint64_t wanted = std::min(length, kLogTailBytes);
    LARGE_INTEGER offset{};
    // A file of 5000000 bytes is read from offset 2902848, which may fall inside a line.
    offset.QuadPart = static_cast<LONGLONG>(length - wanted);
    if (!::SetFilePointerEx(file.get(), offset, nullptr, FILE_BEGIN)) {
        return {};
    }
    std::string bytes(static_cast<std::size_t>(wanted), '\0');
    DWORD read = 0;
    if (!::ReadFile(file.get(), bytes.data(), static_cast<DWORD>(wanted), &read, nullptr)) {
        return {};
    }
    // The file can shrink after its size was taken; this drops the zero bytes that were not
    // filled.
    bytes.resize(read);
    return bytes;
}

bool localLogTimeToUtc(const LogTime& local, std::uint64_t& utcFileTime)
{
    SYSTEMTIME localTime{};
    localTime.wYear = local.year;
    localTime.wMonth = local.month;
    localTime.wDay = local.day;
    localTime.wHour = local.hour;
    localTime.wMinute = local.minute;
    localTime.wSecond = local.second;
    localTime.wMilliseconds = local.milliseconds;
    SYSTEMTIME utc{};
    FILETIME fileTime{};
    // The null zone selects the computer's current one. utcFileTime is written only if both
    // conversions succeed.
    if (!::TzSpecificLocalTimeToSystemTime(nullptr, &localTime, &utc) || !::SystemTimeToFileTime(&utc, &fileTime)) {
        return false;
    }
    utcFileTime = (static_cast<std::uint64_t>(fileTime.dwHighDateTime) << 32) | fileTime.dwLowDateTime;
    return true;
}

}  // namespace aw
