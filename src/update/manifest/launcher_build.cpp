// The one translation unit that sees the build's launcher release, so that
// building another release recompiles nothing else.
#include "update/manifest/launcher_build.h"

#include "update/manifest/launcher_version.h"

namespace aw::update {

const std::uint64_t kBuiltInLauncherRelease = AW_LAUNCHER_RELEASE;
const wchar_t kBuiltInLauncherVersion[] = AW_LAUNCHER_VERSION;

}  // namespace aw::update
