#include "update/install/update_controller.h"

namespace LauncherUpdate {

UpdateState runRecoveryJob(UpdateController&)
{
    return NotChecked;
}

}  // namespace LauncherUpdate
