// Holds a file open without delete sharing, the way another program that
// has the picture open would, until it is ended.
//   picture_file_holder <event handle> <path>: sets the event once the file is open.
#include "common/unique_resource.h"

#include <windows.h>

#include <cstdint>
#include <cwchar>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        return 2;
    }
    const auto event = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(argv[1], nullptr, 10)));
    aw::UniqueHandle file(
        ::CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return 1;
    }
    ::SetEvent(event);
    ::Sleep(INFINITE);
    return 0;
}
