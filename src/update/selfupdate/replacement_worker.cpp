#include "update/selfupdate/replacement_worker.h"

namespace LauncherUpdate {

// No launcher is ever staged by this build, so there is nothing to swap in.
int replaceLauncher(const std::wstring&, std::uint64_t)
{
    return 1;
}

}  // namespace LauncherUpdate
