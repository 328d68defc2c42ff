// Libraries of the operating system that are not among Windows' known DLLs.
// For those, the loader's ordinary search looks in the program's own folder
// first: a file of the same name planted beside the launcher (in the game's
// install folder, or in the state folder beside the replacement worker)
// would run inside it. So the program links only known DLLs, the process
// confines its own searches to the system folder before anything is
// loaded, and every other system library is loaded from the system folder
// by name, its functions found at run time in one table per library.
#pragma once

#include "common/module_function.h"

#include <windows.h>

namespace aw {

// The first call of every program of this project: from here on a library
// named without a path, by this process or by the system's own libraries on
// its behalf, is looked for in the system folder only. Libraries loaded by
// absolute path (the OpenXR loader, the streaming SDK) say where their own
// dependencies may come from.
void restrictLibrarySearchToSystemFolder() noexcept;

// One system library, loaded from the system folder and pinned: it stays
// for the life of the process, as the handles made through it (CNG keys in
// long-lived objects, WinHTTP sessions and the library's own threads, UI
// Automation's providers) may outlive any scope that could release it. A
// table of its functions is filled through find(), and is used only when
// complete().
class SystemLibrary {
public:
    // `fileName` is a bare file name, "bcrypt.dll".
    explicit SystemLibrary(const wchar_t* fileName) noexcept;

    template <typename Function>
    void find(Function& slot, const char* name) noexcept
    {
        slot = module_ != nullptr ? moduleFunction<Function>(module_, name) : nullptr;
        complete_ = complete_ && slot != nullptr;
    }

    // The library was found and every function asked for was there.
    bool complete() const noexcept { return module_ != nullptr && complete_; }

private:
    HMODULE module_ = nullptr;
    bool complete_ = true;
};

// A library's table as found, kept once per process by its accessor.
template <typename Table>
struct FoundFunctions {
    Table table;
    bool complete = false;

    // Null unless every function was found.
    const Table* get() const noexcept { return complete ? &table : nullptr; }
};

}  // namespace aw
