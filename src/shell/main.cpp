/*
 * Windows entry point; hands over to launcherMain and returns its exit code.
 */
#include "shell/launcher_main.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandTail, int showCommand)
{
    return aw::launcherMain(instance, commandTail, showCommand);
}
