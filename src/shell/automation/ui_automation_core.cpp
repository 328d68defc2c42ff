#include "shell/automation/ui_automation_core.h"

#include "common/module_function.h"
#include "common/unique_resource.h"

namespace aw {

namespace {

UiaCoreFunctions loadCore() noexcept
{
    const UniqueModule loaded(::LoadLibraryExW(L"uiautomationcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    HMODULE pinned = nullptr;
    // Pinned: never unloaded, whatever is released later.
    if (!loaded || !::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, L"uiautomationcore.dll", &pinned)) {
        return {};
    }
    UiaCoreFunctions core;
    core.returnRawElementProvider =
        moduleFunction<decltype(core.returnRawElementProvider)>(pinned, "UiaReturnRawElementProvider");
    core.hostProviderFromHwnd = moduleFunction<decltype(core.hostProviderFromHwnd)>(pinned, "UiaHostProviderFromHwnd");
    core.clientsAreListening = moduleFunction<decltype(core.clientsAreListening)>(pinned, "UiaClientsAreListening");
    core.raiseAutomationEvent = moduleFunction<decltype(core.raiseAutomationEvent)>(pinned, "UiaRaiseAutomationEvent");
    core.raisePropertyChangedEvent =
        moduleFunction<decltype(core.raisePropertyChangedEvent)>(pinned, "UiaRaiseAutomationPropertyChangedEvent");
    core.raiseStructureChangedEvent =
        moduleFunction<decltype(core.raiseStructureChangedEvent)>(pinned, "UiaRaiseStructureChangedEvent");
    core.disconnectProvider = moduleFunction<decltype(core.disconnectProvider)>(pinned, "UiaDisconnectProvider");
    return core;
}

bool complete(const UiaCoreFunctions& core) noexcept
{
    return core.returnRawElementProvider != nullptr && core.hostProviderFromHwnd != nullptr &&
           core.clientsAreListening != nullptr && core.raiseAutomationEvent != nullptr &&
           core.raisePropertyChangedEvent != nullptr && core.raiseStructureChangedEvent != nullptr &&
           core.disconnectProvider != nullptr;
}

}  // namespace

const UiaCoreFunctions* uiaCore() noexcept
{
    static const UiaCoreFunctions core = loadCore();
    return complete(core) ? &core : nullptr;
}

}  // namespace aw
