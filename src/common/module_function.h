// Functions found in a DLL at run time.
#pragma once

#include <windows.h>

namespace aw {

// The export `name` of `module` as the function type the caller knows it to
// have; null when the module does not export it.
template <typename Function>
Function moduleFunction(HMODULE module, const char* name) noexcept
{
    // FARPROC only stands for "some function": going through the generic
    // function pointer type makes the conversion explicit.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

}  // namespace aw
