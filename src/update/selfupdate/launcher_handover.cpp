#include "update/install/update_controller.h"

namespace LauncherUpdate {

// The hand-over to the replacement worker is allowed only once a new
// launcher waits; no check in this build stages one.
bool UpdateController::startLauncherUpdate(HWND, const std::wstring&)
{
    return false;
}

}  // namespace LauncherUpdate
