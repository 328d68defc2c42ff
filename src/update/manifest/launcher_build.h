// Which launcher release this build is. A feed's launcher release below it
// fails every check of this launcher, so the publisher's tool refuses to
// publish one.
#pragma once

#include <cstdint>

namespace aw::update {

// Set at configure time (launcher_build.cpp). Stored launcher records below
// it are not shown, and a feed may never offer an older one.
extern const std::uint64_t kBuiltInLauncherRelease;
extern const wchar_t kBuiltInLauncherVersion[];

}  // namespace aw::update
