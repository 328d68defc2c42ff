#include "common/system_library.h"

#include <gtest/gtest.h>

namespace aw {
namespace {

// A table is used only when the library was found in the system folder and
// every function asked for was in it; anything less leaves it unused, so
// that its callers fail with their own message rather than call through null.
TEST(SystemLibrary, IsCompleteOnlyWithTheLibraryAndEveryFunctionAskedFor)
{
    struct Case {
        const wchar_t* library;
        const char* function;
        bool complete;
    };
    const Case cases[] = {
        {L"bcrypt.dll", "BCryptOpenAlgorithmProvider", true},
        {L"bcrypt.dll", "BCryptNoSuchFunction", false},
        {L"ashgrovewarden-no-such-library.dll", "BCryptOpenAlgorithmProvider", false},
    };
    for (const Case& c : cases) {
        SystemLibrary library(c.library);
        void (*found)() = nullptr;
        library.find(found, "BCryptCloseAlgorithmProvider");
        void (*asked)() = nullptr;
        library.find(asked, c.function);
        EXPECT_EQ(library.complete(), c.complete) << c.function;
        EXPECT_EQ(asked != nullptr, c.complete) << c.function;
    }
}

}  // namespace
}  // namespace aw
