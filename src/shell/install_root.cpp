#include "shell/install_root.h"

#include "update/core/failure.h"
#include "update/core/file_operations.h"
#include "update/core/state_directory.h"
#include "update/engine/recovery_job.h"
#include "update/engine/update_controller.h"
#include "update/selfupdate/replacement_worker.h"

namespace aw {

using namespace aw::update;

void openInstallRoot(UpdateController& controller, const std::wstring& installDir)
{
    try {
        controller.installRoot = normalizeInstallRoot(installDir);
        if (legacyStatePresent(controller.installRoot) || transactionPending(controller.installRoot) ||
            confirmedSwapLeftItsBackup(controller.installRoot)) {
            controller.startJob(Recovering, runRecoveryJob);
        }
    } catch (const Failure& failure) {
        controller.setState(Failed, failure);
    } catch (...) {
        controller.setState(Failed, Failure{FailureKind::GameFolderNotRecognised});
    }
}

}  // namespace aw
