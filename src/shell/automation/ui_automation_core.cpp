/*
 * Resolves the library's functions by name into a single table, which uiaCore() hands out whole or
 * not at all.
 */
#include "shell/automation/ui_automation_core.h"

#include "common/system_library.h"

namespace aw {

namespace {

FoundFunctions<UiaCoreFunctions> findCore() noexcept
{
    SystemLibrary library(L"uiautomationcore.dll");
    FoundFunctions<UiaCoreFunctions> found;
    UiaCoreFunctions& core = found.table;
    library.find(core.returnRawElementProvider, "UiaReturnRawElementProvider");
    library.find(core.hostProviderFromHwnd, "UiaHostProviderFromHwnd");
    library.find(core.clientsAreListening, "UiaClientsAreListening");
    library.find(core.raiseAutomationEvent, "UiaRaiseAutomationEvent");
    library.find(core.raisePropertyChangedEvent, "UiaRaiseAutomationPropertyChangedEvent");
    library.find(core.raiseStructureChangedEvent, "UiaRaiseStructureChangedEvent");
    library.find(core.disconnectProvider, "UiaDisconnectProvider");
    found.complete = library.complete();
    return found;
}

}  // namespace

const UiaCoreFunctions* uiaCore() noexcept
{
    // A local static is initialised once even when threads race here, so the lookup is not
    // repeated. A failed lookup is kept too, and callers then get null for the rest of the
    // process.
    static const FoundFunctions<UiaCoreFunctions> found = findCore();
    return found.get();
}

}  // namespace aw
