#include "common/system_library.h"

#include "common/unique_resource.h"

namespace aw {

void restrictLibrarySearchToSystemFolder() noexcept
{
    // Every supported Windows has it. Should it fail all the same, the
    // project's own loads still name the system folder themselves.
    ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

SystemLibrary::SystemLibrary(const wchar_t* fileName) noexcept
{
    const UniqueModule loaded(::LoadLibraryExW(fileName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    HMODULE pinned = nullptr;
    // Pinned through its own address, so that no other module of the same
    // name can be the one pinned.
    if (loaded && ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                                       reinterpret_cast<LPCWSTR>(loaded.get()), &pinned)) {
        module_ = pinned;
    }
}

}  // namespace aw
