// Stands in for the old launcher at the moment its user presses the restart
// button: a controller of the given install in LauncherRestartPending runs
// the real hand-over with the launcher path as given, then the process ends
// as the window does after a hand-over, but only once the test has found
// the worker (so that the test can collect the worker's exit code).
//   launcher_handover_driver.exe <install root> <running launcher path> <event handle>
// Exit code 0 when the worker was started, 1 when the hand-over refused.
#include "update/engine/update_controller.h"

#include <windows.h>

#include <cstdint>
#include <string>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 4) {
        return 2;
    }
    aw::update::UpdateController controller;
    controller.installRoot = argv[1];
    controller.setState(aw::update::UpdateState::LauncherRestartPending);
    if (!controller.startLauncherUpdate(argv[2]).started) {
        return 1;
    }
    const auto mayEnd = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::stoull(argv[3])));
    ::WaitForSingleObject(mayEnd, 30000);
    return 0;
}
