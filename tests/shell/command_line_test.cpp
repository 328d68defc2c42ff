/*
 * Checks how a launcher reads its command-line tail and which inherited handles it accepts. Two
 * table-driven tests feed literal tails to the handle parser and the mode selector, which must
 * match option text exactly, including case and blanks. The handle test then creates real kernel
 * objects and passes their numeric values in, as a parsed argument would supply them. The tests
 * share no state, so they can run in any order.
 */
#include "common/command_line.h"
#include "common/inherited_handles.h"
#include "shell/launcher_main.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>

namespace aw {
namespace {

struct HandleCase {
    const wchar_t* tail;
    std::uint64_t expected;
};

TEST(ParseHandleArgument, AcceptsOnlyTheOptionFollowedByOneToNineteenDigits)
{
    // Zero doubles as the rejection result, so a literal 0 looks the same as a malformed tail.
    // Nineteen digits reach at most 9999999999999999999, which fits in 64 bits;
    // 18446744073709551615 would also fit, yet its 20 digits get it rejected.
    const HandleCase cases[] = {
        {L"--updated-launcher 1234", 1234},
        {L"--updated-launcher 0", 0},
        {L"--updated-launcher 0000000000000000042", 42},
        {L"--updated-launcher 9999999999999999999", 9999999999999999999ull},
        {L"--updated-launcher 18446744073709551615", 0},  // 20 digits
        {L"--updated-launcher 99999999999999999999", 0},  // 20 digits, too large
        {L"--updated-launcher 12 ", 0},                   // blank after the digits
        {L"--updated-launcher 12a", 0},
        {L"--updated-launcher ", 0},
        {L"--updated-launcher  12", 0},  // two blanks
        {L"--updated-launcher", 0},
        {L"--UPDATED-LAUNCHER 12", 0},
        {L" --updated-launcher 12", 0},
        {L"--updated-launcher -12", 0},
        {L"", 0},
    };
    for (const auto& c : cases) {
        // The streamed number is the tail's length, a hint to which row failed.
        EXPECT_EQ(parseHandleArgument(c.tail, kUpdatedLauncherOption), c.expected) << std::wstring(c.tail).size();
    }
}

struct ModeCase {
    const wchar_t* tail;
    LauncherMode mode;
};

TEST(SelectLauncherMode, ComparesTheWholeTailCaseSensitively)
{
    // The probe option must be the entire tail, while the update option matches as a prefix ending
    // in one blank: "12x" or nothing may follow it, but without the blank the result is Window.
    const ModeCase cases[] = {
        {L"--openxr-probe", LauncherMode::HeadsetProbe},
        {L"--openxr-probe ", LauncherMode::Window},
        {L"--OPENXR-PROBE", LauncherMode::Window},
        {L" --openxr-probe", LauncherMode::Window},
        {L"--apply-launcher-update 12", LauncherMode::ReplacementWorker},
        {L"--apply-launcher-update 12x", LauncherMode::ReplacementWorker},
        {L"--apply-launcher-update ", LauncherMode::ReplacementWorker},
        {L"--apply-launcher-update", LauncherMode::Window},
        {L"--updated-launcher 12", LauncherMode::Window},
        {L"", LauncherMode::Window},
        {L"anything else", LauncherMode::Window},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(selectLauncherMode(c.tail), c.mode);
    }
}

std::uint64_t valueOf(HANDLE handle)
{
    return reinterpret_cast<std::uintptr_t>(handle);
}

TEST(InheritedEventOrNull, AcceptsOnlyAnInheritableEvent)
{
    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    const UniqueHandle event(::CreateEventW(&inheritable, TRUE, FALSE, nullptr));
    const UniqueHandle privateEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // The mutex and semaphore are inheritable too, so only their object type can get them
    // rejected.
    const UniqueHandle mutex(::CreateMutexW(&inheritable, FALSE, nullptr));
    const UniqueHandle semaphore(::CreateSemaphoreW(&inheritable, 0, 1, nullptr));
    HANDLE process = nullptr;
    // GetCurrentProcess returns a pseudo handle; duplicating it yields a real, inheritable one.
    ASSERT_TRUE(::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentProcess(), ::GetCurrentProcess(), &process, 0,
                                  TRUE, DUPLICATE_SAME_ACCESS));
    const UniqueHandle ownProcess(process);
    // A failed creation would leave a null handle, and the nullptr expectations below would then
    // pass without testing anything.
    ASSERT_TRUE(event && privateEvent && mutex && semaphore);

    EXPECT_EQ(inheritedEventOrNull(valueOf(event.get())), event.get());
    EXPECT_EQ(inheritedEventOrNull(valueOf(privateEvent.get())), nullptr) << "not inheritable";
    EXPECT_EQ(inheritedEventOrNull(valueOf(mutex.get())), nullptr);
    EXPECT_EQ(inheritedEventOrNull(valueOf(semaphore.get())), nullptr);
    EXPECT_EQ(inheritedEventOrNull(valueOf(ownProcess.get())), nullptr);
    EXPECT_EQ(inheritedEventOrNull(0), nullptr);
    EXPECT_EQ(inheritedEventOrNull(1234567), nullptr) << "names no handle";
    // The event was created unsignaled, so a zero-length wait that times out shows its state is
    // unchanged.
    EXPECT_EQ(::WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "asking signals nothing";
}

TEST(GetLauncherPath, NamesTheRunningExecutable)
{
    const std::wstring path = getLauncherPath();
    ASSERT_FALSE(path.empty());
    // Only the file name is matched, so the build directory is free, but renaming the test binary
    // breaks this.
    EXPECT_NE(path.find(L"shell_logic_tests.exe"), std::wstring::npos);
}

}  // namespace
}  // namespace aw
