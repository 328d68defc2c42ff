// The two user choices the interface shows and changes; the shell's settings
// store keeps them in the registry between runs.
#pragma once

namespace aw {

struct LauncherSettings {
    int uiTransparency = 15;  // 0..60
    int backgroundIndex = 1;  // 0 winter, 1 spring, 2 summer, 3 autumn

    friend bool operator==(const LauncherSettings&, const LauncherSettings&) = default;
};

}  // namespace aw
