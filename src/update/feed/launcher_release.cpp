// The one translation unit that knows the build's launcher release, so that
// building another release recompiles nothing else.
#include "update/feed/launcher_version.h"
#include "update/feed/update_plan.h"

namespace LauncherUpdate {

const std::uint64_t kBuiltInLauncherRelease = AW_LAUNCHER_RELEASE;
const wchar_t kBuiltInLauncherVersion[] = AW_LAUNCHER_VERSION;

}  // namespace LauncherUpdate
