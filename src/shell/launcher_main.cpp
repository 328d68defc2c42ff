#include "shell/launcher_main.h"

#include "common/command_line.h"
#include "common/inherited_handles.h"
#include "common/support_log.h"
#include "common/system_library.h"
#include "shell/main_window.h"
#include "shell/message_box.h"
#include "shell/picture_sources.h"
#include "shell/settings_store.h"
#include "shell/window_state.h"
#include "ui/background_pictures.h"
#include "ui/failure_text.h"
#include "ui/picture_file.h"
#include "update/manifest/launcher_build.h"
#include "update/selfupdate/replacement_worker.h"
#include "vr/headset_probe.h"

#include <memory>
#include <utility>
#include <vector>

namespace aw {

using namespace aw::update;

namespace {

constexpr DWORD kPathBufferChars = 32768;

HANDLE handleFromValue(std::uint64_t value)
{
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
}

int runWindowMode(HINSTANCE instance, UniqueHandle startupEvent, int showCommand, const std::wstring& launcherPath,
                  const std::wstring& installDir)
{
    ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);

    GdiplusSession gdiplus;
    if (!gdiplus.started()) {
        showMessageBox(nullptr, L"无法初始化启动器画面。", MB_ICONERROR);
        return 1;
    }

    auto state = std::make_unique<WindowState>();
    state->launcherPath = launcherPath;
    state->installDir = installDir;

    // The season the first frame shows is decoded on the preparation thread
    // while the install folder is looked at and the window is made; the
    // first paint waits for it if it has to.
    findPictures(instance, *state, defaultCustomBackgroundDir());
    state->settings = readLauncherSettings();
    state->carousel.current = state->settings.backgroundIndex;
    beginPreparingPicture(*state, state->preparation, state->carousel.current);

    state->updateController.open(installDir);

    state->updateSnapshot = state->updateController.snapshot();
    if (state->updateSnapshot.state == UpdateState::Recovering || state->updateSnapshot.state == UpdateState::Failed) {
        state->panel = Panel::Update;
        state->focusControl = ClosePanelButton;
    }

    // Teardown is the reverse of the declarations above: the window state
    // (fonts, frames, the preparation thread, the update controller joining
    // its job, the probe, the pictures), GDI+, and the startup event last.
    return runMainWindow(instance, showCommand, *state, startupEvent);
}

// The worker has no window: what it has to tell comes in a box without an
// owner, after the new or the restored launcher has been started.
int runReplacementWorker(const std::wstring& launcherPath, std::uint64_t handleValue)
{
    const WorkerResult result = replaceLauncher(launcherPath, handleValue);
    if (result.failure) {
        showMessageBox(nullptr, failureText(*result.failure), MB_ICONERROR);
    }
    UniqueHandle inherited(handleFromValue(handleValue));  // closes a real handle only
    return result.exitCode;
}

}  // namespace

std::wstring getLauncherPath()
{
    std::vector<wchar_t> buffer(kPathBufferChars);
    DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), kPathBufferChars);
    if (length == 0 || length >= kPathBufferChars) {
        return {};
    }
    return std::wstring(buffer.data(), length);
}

int launcherMain(HINSTANCE instance, const wchar_t* commandTail, int showCommand)
{
    // Before anything that could load a library, in every mode: the install
    // folder and the worker's state folder are both places where a file
    // could be planted under a system library's name.
    restrictLibrarySearchToSystemFolder();
    const std::wstring_view tail = commandTail != nullptr ? commandTail : L"";
    // Taken before anything else opens a handle. Closed unsignalled on every
    // path that does not show the window: that tells the replacement worker
    // the new launcher did not open.
    UniqueHandle startupEvent(inheritedEventOrNull(parseHandleArgument(tail, kUpdatedLauncherOption)));

    const std::wstring launcherPath = getLauncherPath();
    if (launcherPath.empty()) {
        return 1;
    }
    const std::size_t separator = launcherPath.find_last_of(L"\\/");
    if (separator == std::wstring::npos) {
        return 1;
    }
    const std::wstring installDir = launcherPath.substr(0, separator + 1);

    const LauncherMode mode = selectLauncherMode(tail);
    // Before any thread that logs, and ended after the last of them: the
    // window's teardown joins them all inside runWindowMode. The worker
    // writes paths of the install it serves, which is not its own folder.
    const LogMode logMode = mode == LauncherMode::HeadsetProbe        ? LogMode::Probe
                            : mode == LauncherMode::ReplacementWorker ? LogMode::Worker
                                                                      : LogMode::Window;
    SupportLogOptions logOptions;
    logOptions.folder = defaultSupportLogDir();
    logOptions.mode = logMode;
    logOptions.writing = mode == LauncherMode::Window ? LogWriting::Queued : LogWriting::Direct;
    logOptions.installRoot = mode == LauncherMode::ReplacementWorker
                                 ? workerInstallRoot(launcherPath).value_or(std::wstring())
                                 : installDir.substr(0, installDir.size() - 1);
    const SupportLogSession log(std::move(logOptions));
    logEvent("launcher.start", LogFields()
                                   .add("mode", logModeName(logMode))
                                   .add("release", kBuiltInLauncherRelease)
                                   .add("version", kBuiltInLauncherVersion)
                                   .add("updated", startupEvent ? true : false));
    int exitCode = 0;
    switch (mode) {
    case LauncherMode::HeadsetProbe:
        exitCode = runHeadsetProbe(installDir);
        break;
    case LauncherMode::ReplacementWorker:
        exitCode = runReplacementWorker(launcherPath, parseHandleArgument(tail, kWorkerOption));
        break;
    case LauncherMode::Window:
        exitCode = runWindowMode(instance, std::move(startupEvent), showCommand, launcherPath, installDir);
        break;
    }
    logEvent("launcher.end", LogFields().add("exit", exitCode));
    return exitCode;
}

}  // namespace aw
